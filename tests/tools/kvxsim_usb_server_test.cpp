// kvxsim usb as QEMU meets it: a peer in usbredir's guest role on the server's socket sees the
// device connect, enumerates it, and sees a replug as a disconnect and a connect. A re-connect
// that the host never begins to enumerate is made once more; an enumerated device is left alone.
#ifdef KVX_HAVE_USB_SERVER

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <usbredirparser.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/sim_machine.h"
#include "support/test_host.h"

namespace kvx::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kGetDescriptor = 6;
constexpr std::uint16_t kDeviceDescriptor = 0x0100;
constexpr std::uint16_t kDeviceDescriptorLength = 18;
// The server's wait for a re-connected device's enumeration.
constexpr auto kEnumerationWait = std::chrono::seconds(8);

// `kvxsim usb` serving a machine on a socket, its output in a file; stopped at the end.
class UsbServer {
  public:
    UsbServer(const std::string& machine, const std::filesystem::path& socket,
              const std::filesystem::path& log) {
        const std::string program = KvxsimProgram().string();
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test that crashes leaves no server behind
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            execl(program.c_str(), program.c_str(), "usb", machine.c_str(), "--socket",
                  socket.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~UsbServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    UsbServer(const UsbServer&) = delete;
    UsbServer& operator=(const UsbServer&) = delete;

  private:
    pid_t pid_ = -1;
};

// What QEMU's side of usbredir sees.
struct Event {
    enum Kind { kConnect, kDisconnect, kControl };
    explicit Event(Kind k) : kind(k), at(Clock::now()) {}
    Kind kind;
    Clock::time_point at;
    std::uint16_t vendor = 0;        // connect
    std::uint8_t status = 0;         // control
    std::vector<std::uint8_t> data;  // control
};

// A peer in usbredir's guest role, as QEMU's usb-redir device is.
class GuestPeer {
  public:
    explicit GuestPeer(const std::filesystem::path& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < end) {
            fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                break;
            }
            close(fd_);
            fd_ = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (fd_ < 0) {
            return;
        }
        fcntl(fd_, F_SETFL, O_NONBLOCK);
        parser_ = usbredirparser_create();
        parser_->priv = this;
        parser_->log_func = [](void*, int, const char*) {};
        parser_->read_func = [](void* p, std::uint8_t* data, int count) {
            const ssize_t n = read(Self(p).fd_, data, static_cast<std::size_t>(count));
            return n > 0 ? static_cast<int>(n) : (n < 0 && errno == EAGAIN ? 0 : -1);
        };
        parser_->write_func = [](void* p, std::uint8_t* data, int count) {
            const ssize_t n =
                send(Self(p).fd_, data, static_cast<std::size_t>(count), MSG_NOSIGNAL);
            return n >= 0 ? static_cast<int>(n) : (errno == EAGAIN ? 0 : -1);
        };
        // The parser calls a handler for every message it takes: the ones the server sends.
        parser_->hello_func = [](void*, usb_redir_hello_header*) {};
        parser_->interface_info_func = [](void*, usb_redir_interface_info_header*) {};
        parser_->ep_info_func = [](void*, usb_redir_ep_info_header*) {};
        parser_->device_connect_func = [](void* p, usb_redir_device_connect_header* h) {
            Event e(Event::kConnect);
            e.vendor = h->vendor_id;
            Self(p).events.push_back(e);
        };
        parser_->device_disconnect_func = [](void* p) {
            Self(p).events.emplace_back(Event::kDisconnect);
        };
        parser_->control_packet_func = [](void* p, std::uint64_t,
                                          usb_redir_control_packet_header* h, std::uint8_t* data,
                                          int length) {
            Event e(Event::kControl);
            e.status = h->status;
            if (data != nullptr) {
                e.data.assign(data, data + length);
            }
            Self(p).events.push_back(e);
            usbredirparser_free_packet_data(Self(p).parser_, data);
        };
        std::uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
        for (int cap : {usb_redir_cap_connect_device_version, usb_redir_cap_ep_info_max_packet_size,
                        usb_redir_cap_64bits_ids, usb_redir_cap_32bits_bulk_length}) {
            usbredirparser_caps_set_cap(caps, cap);
        }
        usbredirparser_init(parser_, "kvx test guest", caps, USB_REDIR_CAPS_SIZE, 0);
    }
    ~GuestPeer() {
        if (parser_ != nullptr) {
            usbredirparser_destroy(parser_);
        }
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    GuestPeer(const GuestPeer&) = delete;
    GuestPeer& operator=(const GuestPeer&) = delete;

    bool connected() const { return parser_ != nullptr; }

    // Exchanges messages until `done` holds or `wait` has passed; says whether it held.
    bool Until(const std::function<bool()>& done, Clock::duration wait) {
        const auto end = Clock::now() + wait;
        while (!done()) {
            if (Clock::now() >= end) {
                return false;
            }
            pollfd p{fd_, POLLIN, 0};
            if (usbredirparser_has_data_to_write(parser_) > 0) {
                p.events |= POLLOUT;
            }
            if (poll(&p, 1, 20) > 0 && (p.revents & (POLLIN | POLLHUP)) != 0 &&
                usbredirparser_do_read(parser_) != 0) {
                return false;  // the server went away
            }
            if (usbredirparser_has_data_to_write(parser_) > 0) {
                usbredirparser_do_write(parser_);
            }
        }
        return true;
    }

    // The first request of an enumeration: the device descriptor.
    void AskDeviceDescriptor() {
        usb_redir_control_packet_header h{};
        h.endpoint = 0x80;
        h.request = kGetDescriptor;
        h.requesttype = 0x80;
        h.value = kDeviceDescriptor;
        h.length = kDeviceDescriptorLength;
        usbredirparser_send_control_packet(parser_, ++id_, &h, nullptr, 0);
    }

    // The events of one kind from `from` on.
    std::vector<Event> Of(Event::Kind kind, std::size_t from = 0) const {
        std::vector<Event> found;
        for (std::size_t i = from; i < events.size(); ++i) {
            if (events[i].kind == kind) {
                found.push_back(events[i]);
            }
        }
        return found;
    }
    std::function<bool()> Has(Event::Kind kind, std::size_t count, std::size_t from = 0) const {
        return [this, kind, count, from] { return Of(kind, from).size() >= count; };
    }

    std::vector<Event> events;

  private:
    static GuestPeer& Self(void* p) { return *static_cast<GuestPeer*>(p); }

    int fd_ = -1;
    usbredirparser* parser_ = nullptr;
    std::uint64_t id_ = 0;
};

TEST(KvxsimUsbServer, AReconnectTheHostDoesNotEnumerateIsMadeAgain) {
    SimMachine machine;
    machine.AddDevice([](sim::BridgeState& s) { s.vid = 0x1a2b; });
    const std::filesystem::path socket = machine.dir() / "usb.sock";
    const std::filesystem::path log = machine.dir() / "server.log";
    UsbServer server(machine.DirText(), socket, log);
    GuestPeer guest(socket);
    ASSERT_TRUE(guest.connected()) << ReadTextFile(log);

    // The device comes on the bus at the hello and answers the enumeration's first request.
    ASSERT_TRUE(guest.Until(guest.Has(Event::kConnect, 1), std::chrono::seconds(10)))
        << ReadTextFile(log);
    EXPECT_EQ(guest.Of(Event::kConnect)[0].vendor, 0x1a2b);
    const auto enumerate = [&guest] {
        const std::size_t before = guest.Of(Event::kControl).size();
        guest.AskDeviceDescriptor();
        ASSERT_TRUE(guest.Until(guest.Has(Event::kControl, before + 1), std::chrono::seconds(5)));
        const Event answer = guest.Of(Event::kControl).back();
        EXPECT_EQ(answer.status, usb_redir_success);
        ASSERT_EQ(answer.data.size(), kDeviceDescriptorLength);
        EXPECT_EQ(answer.data[1], 1);  // a device descriptor
        EXPECT_EQ(answer.data[8] | answer.data[9] << 8, 0x1a2b);
    };
    enumerate();

    // A replug: off the bus, on again. Enumerated at once, the device is left alone after it.
    const auto replug = [&] {
        const std::size_t from = guest.events.size();
        EXPECT_EQ(RunProgram(KvxsimProgram(), {"replug", machine.DirText()}), 0);
        EXPECT_TRUE(guest.Until(guest.Has(Event::kConnect, 1, from), std::chrono::seconds(5)));
        EXPECT_EQ(guest.Of(Event::kDisconnect, from).size(), 1u);
        return from;
    };
    std::size_t from = replug();
    ASSERT_EQ(guest.Of(Event::kConnect, from).size(), 1u) << ReadTextFile(log);
    enumerate();
    const std::size_t enumerated = guest.events.size();
    EXPECT_FALSE(guest.Until(guest.Has(Event::kDisconnect, 1, enumerated),
                             kEnumerationWait + std::chrono::seconds(2)))
        << ReadTextFile(log);

    // Another replug that the host leaves unenumerated: the server connects it once more after
    // its wait, and the device then answers as before.
    from = replug();
    ASSERT_EQ(guest.Of(Event::kConnect, from).size(), 1u) << ReadTextFile(log);
    const Clock::time_point onTheBus = guest.Of(Event::kConnect, from)[0].at;
    ASSERT_TRUE(guest.Until(guest.Has(Event::kConnect, 2, from),
                            kEnumerationWait + std::chrono::seconds(5)))
        << ReadTextFile(log);
    const std::vector<Event> again = guest.Of(Event::kConnect, from);
    EXPECT_GE(again[1].at - onTheBus, kEnumerationWait - std::chrono::milliseconds(500));
    EXPECT_EQ(guest.Of(Event::kDisconnect, from).size(), 2u);
    enumerate();
    EXPECT_NE(ReadTextFile(log).find("the host did not enumerate the device in 8 s; connecting it "
                                     "again"),
              std::string::npos)
        << ReadTextFile(log);
}

}  // namespace
}  // namespace kvx::test

#endif  // KVX_HAVE_USB_SERVER
