#include "report/TrendChart.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace kyvo {

namespace {

std::string pointLabel(const TArchiveResultPoint& p) {
    std::string date = p.DateTime;
    std::replace(date.begin(), date.end(), 'T', ' ');
    std::string value = p.ValueText;
    if (!p.Unit.empty()) value += " " + p.Unit;
    if (!p.Class.empty()) value += " " + p.Class;
    std::string label = date + "  " + p.DeviceSerial;
    if (!p.LotNr.empty()) label += "  " + p.LotNr;
    label += ": " + value;
    if (!p.Validity.empty()) label += " (" + p.Validity + ")";
    return label + "\n" + p.TestId;
}

}  // namespace

std::vector<TTrendClass> TrendClassesOf(const std::vector<TResultClassLimit>& limits) {
    std::vector<std::pair<double, std::string>> sorted;
    for (const TResultClassLimit& l : limits) {
        // The device's search starts below 2^32: a limit there never wins.
        if (!std::isfinite(l.LowerThan) || l.LowerThan >= 4294967296.0) continue;
        sorted.emplace_back(l.LowerThan, l.Name);
    }
    // Equal limits: the first in index order wins, so the later ones never
    // show.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<TTrendClass> out;
    double low = -INFINITY;
    for (const auto& [limit, name] : sorted) {
        if (!out.empty() && limit == out.back().High) continue;
        out.push_back({name, low, limit});
        low = limit;
    }
    return out;
}

std::vector<TTrendClass> TrendClassesOf(const TTestConfig& cfg, const std::string& resultName) {
    for (const TResultClasses& c : ResultClassesOf(cfg))
        if (c.ResultName == resultName) return TrendClassesOf(c.Limits);
    return {};
}

TTrendChart BuildTrendChart(const std::string& testName, const std::string& resultName,
                            const std::vector<TArchiveResultPoint>& points,
                            const TTrendOptions& options) {
    TTrendChart out;
    TChartData& d = out.Data;
    d.Title = testName.empty() ? resultName : testName + " - " + resultName;
    d.XAxis = EChartXAxis::DateTime;
    d.TextEdgeLabel = options.TextEdgeLabel;

    // Series in the order of their names, so that a colour stays with its
    // device or lot whatever the order of the points.
    std::map<std::string, std::vector<TChartPoint>> groups;
    std::set<std::string> lots;
    for (const TArchiveResultPoint& p : points) {
        if (options.Keep && !options.Keep(p)) {
            ++out.KeptOut;
            continue;
        }
        const auto time = ChartTimeOfIso(p.DateTime);
        if (!time) {
            ++out.WithoutDate;
            continue;
        }
        if (d.ValueLabel.empty()) d.ValueLabel = p.Unit;
        TChartPoint c;
        c.Time = *time;
        if (p.Value && std::isfinite(*p.Value)) c.Value = p.Value;
        c.Text = p.ValueText;
        c.MeasurementId = p.Id;
        c.Label = pointLabel(p);
        c.Invalid = std::find(options.InvalidTexts.begin(), options.InvalidTexts.end(),
                              p.Validity) != options.InvalidTexts.end();
        ++out.Points;
        if (!c.Value) ++out.TextOnly;
        if (c.Invalid) ++out.Invalid;
        lots.insert(p.LotNr);
        // One reader is one series, whichever form of its serial a
        // measurement carries.
        const std::string key =
            options.ColourBy == ETrendColour::Device ? qc::DeviceKey(p.DeviceSerial) : p.LotNr;
        groups[key].push_back(std::move(c));
    }
    TChartColourKey colour = 0;
    for (auto& [name, pts] : groups) {
        std::stable_sort(pts.begin(), pts.end(), [](const TChartPoint& a, const TChartPoint& b) {
            return a.Time < b.Time;
        });
        d.Series.push_back({name.empty() ? "-" : name, colour++, true, std::move(pts)});
    }
    std::vector<TTrendClass> classes = options.Classes;
    if (classes.empty() && !options.KnownClasses.empty()) {
        // One set of bands for the lots charted, when those whose classes
        // are known agree; lots that differ would draw bands over each
        // other's points, so then none, and the chart says why.
        std::vector<std::vector<TTrendClass>> found;
        for (const std::string& lot : lots) {
            for (const TResultClasses& k : options.KnownClasses) {
                if (k.TestName != testName || k.LotNr != lot || k.ResultName != resultName)
                    continue;
                auto bands = TrendClassesOf(k.Limits);
                if (!bands.empty() && std::find(found.begin(), found.end(), bands) == found.end())
                    found.push_back(std::move(bands));
                break;
            }
        }
        if (found.size() == 1) classes = std::move(found.front());
        if (found.size() > 1) d.Note = options.ClassesDifferNote;
    }
    for (std::size_t i = 0; i < classes.size(); ++i) {
        const TTrendClass& c = classes[i];
        // Alternating tints, so that neighbouring classes stay apart.
        d.Bands.push_back({c.Low, c.High, c.Name, i % 2 == 0 ? 2 : 4});
    }
    return out;
}

}  // namespace kyvo
