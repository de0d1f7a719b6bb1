// Compiled only to make the precompiled headers of a test folder (pch.h).
