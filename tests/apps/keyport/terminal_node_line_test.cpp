// The terminal Keyport after a login: one line per partition node the refresh names, so that the
// user can mount it. Only hard disks get the refresh; a flash device's login prints no node.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/support/keyport_fixture.h"
#include "common/terminal_view.h"
#include "support/fake_console.h"

namespace kvx::test {
namespace {

using namespace keyport;

// Occurrences of `needle` in `text`.
std::size_t Count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size())) {
        ++n;
    }
    return n;
}

TEST_F(KeyportTest, TerminalPrintsTheNodesTheRefreshNames) {
    const struct {
        const char* name;
        std::uint8_t media;
        bool refreshOk;
        std::vector<std::u16string> nodes;
        int refreshes;  // expected
        std::size_t lines;
    } cases[] = {
        {"hard disk, one partition", 1, true, {u"/dev/sdc1"}, 1, 1},
        {"hard disk, two partitions", 1, true, {u"/dev/sdc1", u"/dev/sdc2"}, 1, 2},
        {"hard disk, no node known", 1, true, {}, 1, 0},
        {"hard disk, refresh failed", 1, false, {}, 1, 0},
        {"flash: no refresh", 2, true, {u"/dev/sdc1"}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device.media = c.media;
        device.open = false;
        FakeConsole console;
        console.Type("Secret42\r", console.now + 2000);  // once the login dialog is up
        ui::TerminalView terminal(console, host, strings);
        FakeLoader terminalLoader(&library);
        CKEYPORTApp program(host, terminal, terminalLoader, strings);
        int refreshed = 0;
        program.session().refresh = [&] {
            ++refreshed;
            return RefreshResult{c.refreshOk, false, c.nodes};
        };
        EXPECT_EQ(program.Run(u""), Outcome::kDone);
        EXPECT_TRUE(device.open) << console.output;
        EXPECT_EQ(refreshed, c.refreshes);
        EXPECT_EQ(Count(console.output, "secure partition: "), c.lines) << console.output;
        for (std::size_t i = 0; i < c.lines; ++i) {
            const std::string node = ToUtf8(c.nodes[i]);
            EXPECT_NE(console.output.find("secure partition: " + node +
                                          " (mount it with: sudo mount " + node),
                      std::string::npos)
                << console.output;
        }
    }
}

}  // namespace
}  // namespace kvx::test
