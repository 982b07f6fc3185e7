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
