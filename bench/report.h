// The figures: percentiles of the round trips, and the table and JSON file that
// the benchmark leaves for its reader.
#pragma once

#include <QJsonObject>

#include <string>
#include <vector>

namespace zt::bench {

struct Stats
{
    double p50 = 0, p99 = 0, max = 0;
};

Stats stats(std::vector<double> v);

QJsonObject json(const Stats &s);

// Prints the table of the sections that ran, each figure with its goal.
void printTable(const QJsonObject &figures);

// Writes the figures, dated, as JSON to `path`.
void writeJson(QJsonObject figures, const std::string &path);

} // namespace zt::bench
