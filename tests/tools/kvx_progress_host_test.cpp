// kvx's host sends the library's progress reports to kvx's own sinks, also over a host that
// would send them to windows (the Windows host), so that kvx.exe draws its bar there too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_host.h"
#include "tools/kvx/progress.h"

namespace kvx {
namespace {

// A host whose progress operations go to windows: it only records them.
class WindowHost final : public test::TestHost {
  public:
    void SetControlText(std::uint32_t window, std::u16string_view) override {
        windows.push_back(window);
    }
    void SetProgressPosition(std::uint32_t window, int) override { windows.push_back(window); }
    void PumpDialogMessages(std::uint32_t dialog) override { windows.push_back(dialog); }

    std::vector<std::uint32_t> windows;
};

TEST(SinkProgressHost, ReportsReachTheSinksNotTheWindows) {
    WindowHost windows;
    cli::SinkProgressHost host(windows);
    std::vector<int> positions;
    std::u16string text;
    int pumps = 0;
    const ScopedProgressSink sink(ProgressSink{[&](std::u16string_view t) { text = t; },
                                               [&](int p) { positions.push_back(p); },
                                               [&]() -> std::optional<DialogEvent> {
                                                   ++pumps;
                                                   return std::nullopt;
                                               },
                                               {}});
    // Through the active host, as the library reports.
    const ScopedHostOverride active(host);
    for (const int percent : {0, 40, 100}) {
        ActiveHost().SetProgressPosition(sink.handle(), percent);
    }
    ActiveHost().SetControlText(sink.handle(), u"Formatting");
    ActiveHost().PumpDialogMessages(sink.handle());
    EXPECT_EQ(positions, (std::vector<int>{0, 40, 100}));
    EXPECT_EQ(text, u"Formatting");
    EXPECT_EQ(pumps, 1);
    EXPECT_TRUE(windows.windows.empty());
    // A handle without a sink goes nowhere.
    ActiveHost().SetProgressPosition(sink.handle() + 1, 50);
    EXPECT_EQ(positions.size(), 3u);
    EXPECT_TRUE(windows.windows.empty());
}

}  // namespace
}  // namespace kvx

namespace kvx::test {
namespace {

// Passes of 0 to 100 make one whole that only rises and says 100 only at the end.
TEST(PassProgress, PassesAddUpToOneRisingWhole) {
    struct Case {
        int passes;
        std::vector<int> reports;
        std::vector<int> expected;
    };
    const std::vector<Case> cases = {
        {1, {0, 50, 100}, {0, 50, 99}},
        {2, {0, 50, 100, 0, 50, 100}, {0, 25, 50, 50, 75, 99}},
        // A pass more than expected holds the bar where it is.
        {1, {0, 80, 100, 0, 40}, {0, 80, 99, 99, 99}},
        // A pass that starts at 0 again only after a report of 0 is not counted twice.
        {2, {0, 0, 60}, {0, 0, 30}},
    };
    for (const Case& c : cases) {
        cli::PassProgress progress(c.passes);
        std::vector<int> got;
        for (const int r : c.reports) {
            got.push_back(progress.Report(r));
        }
        EXPECT_EQ(got, c.expected) << c.passes;
        EXPECT_EQ(progress.Finish(), 100);
    }
}

// A pass the library leaves out: the pass it names the last fills the rest of the bar, from where
// the bar stands, without a jump at the end.
TEST(PassProgress, ALastPassFillsTheRest) {
    cli::PassProgress skipped(2);  // the first pass is already the last
    EXPECT_EQ(skipped.Report(10), 5);
    skipped.LastPass();
    EXPECT_EQ(skipped.Report(60), 60);
    EXPECT_EQ(skipped.Report(100), 99);

    cli::PassProgress both(2);  // both passes come: nothing changes
    for (const int r : {0, 100, 1}) {
        both.Report(r);
    }
    both.LastPass();
    EXPECT_EQ(both.Report(50), 75);
    EXPECT_EQ(both.Report(100), 99);

    cli::PassProgress late(3);  // told late: the bar moves on, never back
    EXPECT_EQ(late.Report(90), 30);
    late.LastPass();
    EXPECT_EQ(late.Report(95), 95);
    EXPECT_EQ(late.Finish(), 100);
}

TEST(RateEstimate, SettlesInsteadOfJumping) {
    cli::RateEstimate rate(100u * 1024 * 1024);  // 100 MB at 100 %
    rate.Add(1, 0.001);                          // too early to say anything
    EXPECT_EQ(rate.Text(1), "");
    rate.Add(10, 1.0);  // 10 %/s: 10 MB/s
    EXPECT_EQ(rate.Text(10), "10.0 MB/s, 0:09 left");
    rate.Add(60, 2.0);  // a burst of 50 %/s moves the estimate only a fifth of the way
    EXPECT_EQ(rate.Text(60), "18.0 MB/s, 0:02 left");
}

}  // namespace
}  // namespace kvx::test
