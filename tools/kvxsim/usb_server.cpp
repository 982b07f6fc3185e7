/*
 * Serves an emulated USB mass-storage device to QEMU over a Unix stream socket, speaking usbredir
 * with this process in the "usb host" role. ServeUsb loads the device state, listens, and accepts
 * one connection at a time. For each connection it builds a Connection whose parser callbacks turn
 * usbredir control and bulk packets into calls on a BulkOnlyDevice, which sits on a BridgeTarget
 * over a Bridge to the device directory. Run polls the socket, feeds input to the parser and
 * drains queued output. Between packets, Watch compares the bridge's plug state and replug count
 * to decide when to announce a disconnect or a connect. SIGINT or SIGTERM sets a flag that both
 * loops check at least once per poll timeout.
 */
#include "tools/kvxsim/usb_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>
#include <usbredirparser.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>

#include "sim/bridge/bridge.h"
#include "sim/usb/bridge_target.h"
#include "sim/usb/bulk_only.h"

namespace kvx::sim {
namespace {

// Written only by OnStopSignal and read by the accept loop and Run, so a stop takes effect within
// one poll timeout.
volatile std::sig_atomic_t gStop = 0;

// Installed for SIGINT and SIGTERM by ServeUsb; it only sets the flag and leaves the loops to
// finish on their next check.
void OnStopSignal(int) {
    gStop = 1;
}

// Poll timeout for both loops; it bounds how long a stop signal or a due Watch waits while the
// socket is idle.
constexpr int kPollMilliseconds = 100;
// How often the device's state is read for an unplug or a replug (a few times a second; also
// after each packet, at most this often).
constexpr auto kWatchInterval = std::chrono::milliseconds(200);
// A device put back on the bus that the host has not begun to enumerate (no control request)
// within this wait is connected once more. QEMU now and then leaves such a re-connect unattached
// for minutes, where a real port would have seen the device at once. The wait doubles with each
// try, so that a host slow to enumerate is never kept from it.
constexpr auto kEnumerationWait = std::chrono::seconds(8);
// Sent in Connect as the single interface's class, subclass and protocol: mass storage, SCSI,
// bulk-only transport.
constexpr std::uint8_t kMassStorageClass = 0x08;
constexpr std::uint8_t kScsiSubclass = 0x06;
constexpr std::uint8_t kBulkOnlyProtocol = 0x50;
// BCD device release 1.00, sent in the device connect header.
constexpr std::uint16_t kDeviceRelease = 0x0100;
// Filler for every endpoint slot that Connect does not set, so only the control pair and the two
// bulk endpoints are described.
constexpr std::uint8_t kUnusedEndpoint = usb_redir_type_invalid;
// Version string passed to usbredirparser_init and carried in this side's hello.
const char kVersion[] = "kvxsim usb";

// usbredir's endpoint arrays: IN endpoints at 16 + number, OUT at number.
constexpr std::size_t EndpointSlot(std::uint8_t endpoint) {
    // Bit 7 selects the upper half and the low four bits give the number: 0x81 gives 16|1 = 17,
    // 0x02 gives 2, 0x80 gives 16 and 0x00 gives 0.
    return ((endpoint & 0x80) != 0 ? 16u : 0u) | (endpoint & 0x0Fu);
}

// Any status outside the three listed falls through to an I/O error.
std::uint8_t RedirStatus(usb::PacketStatus status) {
    switch (status) {
        case usb::PacketStatus::kSuccess:
            return usb_redir_success;
        case usb::PacketStatus::kStall:
            return usb_redir_stall;
        case usb::PacketStatus::kCancelled:
            return usb_redir_cancelled;
    }
    return usb_redir_ioerror;
}

// One QEMU connection: the usbredir parser in the "usb host" role and the device behind it.
class Connection {
  public:
    // bridge_, target_ and device_ are declared in that order, and each is built on the one before
    // it. The lambdas capture nothing, so they convert to plain callbacks, and priv carries this
    // back to them through Self. The 64-bit ids and 32-bit bulk lengths caps are what give meaning
    // to the id type and to length_high in the bulk handlers.
    Connection(int fd, const DevicePaths& paths, std::ostream& out)
        : fd_(fd), out_(out), bridge_(paths.dir), target_(bridge_), device_(target_) {
        parser_ = usbredirparser_create();
        parser_->priv = this;
        parser_->log_func = [](void*, int, const char*) {};
        parser_->read_func = [](void* p, std::uint8_t* data, int count) {
            return Self(p).Read(data, count);
        };
        parser_->write_func = [](void* p, std::uint8_t* data, int count) {
            return Self(p).Write(data, count);
        };
        // Watch does nothing until the hello arrives; this forced call makes the first connect if
        // the device is plugged.
        parser_->hello_func = [](void* p, usb_redir_hello_header*) {
            Self(p).helloSeen_ = true;
            Self(p).Watch(true);
        };
        // A bus reset, and likewise a set-configuration, drops the device's transfer state.
        parser_->reset_func = [](void* p) { Self(p).device_.Reset(); };
        parser_->set_configuration_func = [](void* p, std::uint64_t id,
                                             usb_redir_set_configuration_header* h) {
            const std::uint8_t configuration = h->configuration;
            Self(p).device_.Reset();
            usb_redir_configuration_status_header status{usb_redir_success, configuration};
            // Success is reported for whatever configuration was asked, echoed back unchecked.
            usbredirparser_send_configuration_status(Self(p).parser_, id, &status);
        };
        parser_->get_configuration_func = [](void* p, std::uint64_t id) {
            // Always reports configuration 1.
            usb_redir_configuration_status_header status{usb_redir_success, 1};
            usbredirparser_send_configuration_status(Self(p).parser_, id, &status);
        };
        parser_->set_alt_setting_func = [](void* p, std::uint64_t id,
                                           usb_redir_set_alt_setting_header* h) {
            const std::uint8_t interface = h->interface;
            const std::uint8_t alt = h->alt;
            // Only interface 0 with alternate setting 0 is accepted; anything else is answered as
            // invalid.
            usb_redir_alt_setting_status_header status{
                static_cast<std::uint8_t>(interface == 0 && alt == 0 ? usb_redir_success
                                                                     : usb_redir_inval),
                interface, alt};
            usbredirparser_send_alt_setting_status(Self(p).parser_, id, &status);
        };
        parser_->get_alt_setting_func = [](void* p, std::uint64_t id,
                                           usb_redir_get_alt_setting_header* h) {
            const std::uint8_t interface = h->interface;
            usb_redir_alt_setting_status_header status{
                static_cast<std::uint8_t>(interface == 0 ? usb_redir_success : usb_redir_inval),
                interface, 0};
            usbredirparser_send_alt_setting_status(Self(p).parser_, id, &status);
        };
        parser_->cancel_data_packet_func = [](void* p, std::uint64_t id) {
            // If the device still held the packet, it returns a completion for it, and that
            // completion goes back to the host for the cancelled id.
            if (const auto c = Self(p).device_.Cancel(id)) {
                Self(p).SendBulk(*c);
            }
        };
        parser_->control_packet_func =
            [](void* p, std::uint64_t id, usb_redir_control_packet_header* h, std::uint8_t* data,
               int length) { Self(p).ControlPacket(id, *h, data, length); };
        parser_->bulk_packet_func = [](void* p, std::uint64_t id, usb_redir_bulk_packet_header* h,
                                       std::uint8_t* data,
                                       int length) { Self(p).BulkPacket(id, *h, data, length); };
        std::uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
        for (int cap : {usb_redir_cap_connect_device_version, usb_redir_cap_ep_info_max_packet_size,
                        usb_redir_cap_64bits_ids, usb_redir_cap_32bits_bulk_length}) {
            usbredirparser_caps_set_cap(caps, cap);
        }
        usbredirparser_init(parser_, kVersion, caps, USB_REDIR_CAPS_SIZE,
                            usbredirparser_fl_usb_host);
        // Seeds the replug count so that the first Watch does not take replugs made before this
        // connection for a new one.
        if (const auto state = bridge_.State()) {
            replugs_ = state->replugs;
        }
    }

    // The parser is owned here, and copying is deleted so it is destroyed only once.
    ~Connection() { usbredirparser_destroy(parser_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Until the peer goes or a stop signal comes.
    void Run() {
        while (gStop == 0) {
            // POLLOUT is asked for only while the parser has output queued, so an idle socket does
            // not wake the loop as writable on every pass.
            pollfd p{fd_, POLLIN, 0};
            if (usbredirparser_has_data_to_write(parser_) > 0) {
                p.events |= POLLOUT;
            }
            const int ready = poll(&p, 1, kPollMilliseconds);
            // EINTR, which a stop signal causes, falls through to the flag check instead of ending
            // the connection.
            if (ready < 0 && errno != EINTR) {
                return;
            }
            // POLLHUP and POLLERR also lead to a read, so the parser meets the error and Run
            // returns.
            if (ready > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                if (usbredirparser_do_read(parser_) == usbredirparser_read_io_error) {
                    return;  // QEMU closed the socket
                }
            }
            // Runs on every pass, even without input, so an unplug is noticed while the host is
            // idle; it is rate-limited inside.
            Watch(false);
            if (usbredirparser_has_data_to_write(parser_) > 0 &&
                usbredirparser_do_write(parser_) == usbredirparser_write_io_error) {
                return;
            }
        }
    }

  private:
    static Connection& Self(void* p) { return *static_cast<Connection*>(p); }

    // The socket is nonblocking, so "nothing yet" returns 0. End of file (n == 0) and other errors
    // return -1, which do_read reports as an I/O error.
    int Read(std::uint8_t* data, int count) {
        const ssize_t n = read(fd_, data, static_cast<std::size_t>(count));
        if (n > 0) {
            return static_cast<int>(n);
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            return 0;
        }
        return -1;
    }

    int Write(std::uint8_t* data, int count) {
        // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE. Short writes return
        // their count, and the parser keeps the rest queued.
        const ssize_t n = send(fd_, data, static_cast<std::size_t>(count), MSG_NOSIGNAL);
        if (n >= 0) {
            return static_cast<int>(n);
        }
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
    }

    // Follows the device's state: off the bus (unplug, the unplug fault) is a disconnect, a
    // power cycle (kvxsim replug) a disconnect and a new connect. Read a few times a second, and
    // at once when forced.
    void Watch(bool force) {
        const auto now = std::chrono::steady_clock::now();
        // Nothing may be sent before the hello; unforced calls act at most once per
        // kWatchInterval.
        if (!helloSeen_ || (!force && now - lastWatch_ < kWatchInterval)) {
            return;
        }
        lastWatch_ = now;
        const auto state = bridge_.State();
        if (!state) {
            return;
        }
        // The replug counter is compared, not a flag, so several replugs between two reads count
        // as one.
        const bool replugged = state->replugs != replugs_;
        replugs_ = state->replugs;
        // A re-connect the host left alone is made again, as a replug is.
        const bool unenumerated = connected_ && enumerateBy_ && now >= *enumerateBy_;
        if (unenumerated) {
            out_ << "kvxsim usb: the host did not enumerate the device in "
                 << std::chrono::duration_cast<std::chrono::seconds>(enumerationWait_).count()
                 << " s; connecting it again" << std::endl;
            // The wait goes 8 s, 16 s, 32 s and so on, until a control request sets it back to
            // kEnumerationWait.
            enumerationWait_ *= 2;
        }
        // The disconnect happens first, so that a replug or a retry then reconnects in the same
        // call: the host sees a disconnect followed by a connect.
        if (connected_ && (!state->plugged || replugged || unenumerated)) {
            usbredirparser_send_device_disconnect(parser_);
            connected_ = false;
            device_.Reset();
            out_ << "kvxsim usb: device off the bus" << std::endl;
        }
        // A connect happens only on a forced check, a replug, an enumeration timeout or an
        // unplugged-to-plugged change. A device still unplugged stays off the bus.
        if (!connected_ && state->plugged &&
            (force || replugged || unenumerated || plugged_ != state->plugged)) {
            Connect(*state);
        }
        plugged_ = state->plugged;
    }

    void Connect(const BridgeState& state) {
        // Interface and endpoint info are sent before the connect message, so they describe the
        // device it announces.
        usb_redir_interface_info_header interfaces{};
        interfaces.interface_count = 1;
        interfaces.interface_class[0] = kMassStorageClass;
        interfaces.interface_subclass[0] = kScsiSubclass;
        interfaces.interface_protocol[0] = kBulkOnlyProtocol;
        usbredirparser_send_interface_info(parser_, &interfaces);

        usb_redir_ep_info_header endpoints{};
        std::memset(endpoints.type, kUnusedEndpoint, sizeof endpoints.type);
        endpoints.type[EndpointSlot(0x00)] = usb_redir_type_control;
        endpoints.type[EndpointSlot(0x80)] = usb_redir_type_control;
        // Control endpoint 0 fills both its OUT slot 0 and its IN slot 16.
        endpoints.max_packet_size[EndpointSlot(0x00)] = usb::kControlMaxPacket;
        endpoints.max_packet_size[EndpointSlot(0x80)] = usb::kControlMaxPacket;
        for (std::uint8_t ep : {usb::kBulkInEndpoint, usb::kBulkOutEndpoint}) {
            endpoints.type[EndpointSlot(ep)] = usb_redir_type_bulk;
            endpoints.max_packet_size[EndpointSlot(ep)] = usb::kBulkMaxPacket;
        }
        usbredirparser_send_ep_info(parser_, &endpoints);

        usb_redir_device_connect_header connect{};
        // Reported as high speed, with the vendor and product ids taken from the bridge state.
        connect.speed = usb_redir_speed_high;
        connect.vendor_id = state.vid;
        connect.product_id = state.pid;
        connect.device_version_bcd = kDeviceRelease;
        usbredirparser_send_device_connect(parser_, &connect);
        // Clears transfer state left from any earlier connect.
        device_.Reset();
        connected_ = true;
        // The host's first connect comes while its guest may still boot: only a re-connect of a
        // device it has enumerated before is watched.
        if (enumerated_) {
            // Deadline checked by Watch; a control request before it clears it.
            enumerateBy_ = std::chrono::steady_clock::now() + enumerationWait_;
        }
        out_ << "kvxsim usb: device on the bus" << std::endl;
    }

    void ControlPacket(std::uint64_t id, const usb_redir_control_packet_header& h,
                       std::uint8_t* data, int length) {
        usb::SetupPacket setup;
        setup.requestType = h.requesttype;
        setup.request = h.request;
        setup.value = h.value;
        setup.index = h.index;
        setup.length = h.length;
        // The parser passes null when there is no data stage, and that becomes an empty span.
        const std::span<const std::uint8_t> dataOut(data,
                                                    data ? static_cast<std::size_t>(length) : 0);
        usb::ControlReply reply;
        // Any control request while connected counts as enumeration and clears the deadline and
        // the backoff. While disconnected, every request is stalled.
        if (connected_) {
            enumerated_ = true;
            enumerateBy_.reset();
            enumerationWait_ = kEnumerationWait;
            reply = device_.Control(setup, dataOut);
        } else {
            reply.stall = true;
        }
        // Frees the parser's buffer; dataOut must not be used past this point.
        usbredirparser_free_packet_data(parser_, data);
        usb_redir_control_packet_header answer{};
        answer.endpoint = h.endpoint;
        answer.request = h.request;
        answer.requesttype = h.requesttype;
        answer.status = reply.stall ? usb_redir_stall : usb_redir_success;
        answer.value = h.value;
        answer.index = h.index;
        // For IN requests the answer carries the reply data and its length. For OUT requests it
        // echoes the requested length and carries no data.
        const bool in = (setup.requestType & 0x80) != 0;
        answer.length = static_cast<std::uint16_t>(in ? reply.data.size() : setup.length);
        usbredirparser_send_control_packet(parser_, id, &answer,
                                           in && !reply.data.empty() ? reply.data.data() : nullptr,
                                           in ? static_cast<int>(reply.data.size()) : 0);
        // Lets the device state be checked between packets while the socket stays busy, still
        // limited to kWatchInterval.
        Watch(false);
    }

    void BulkPacket(std::uint64_t id, const usb_redir_bulk_packet_header& h, std::uint8_t* data,
                    int length) {
        const std::uint8_t endpoint = h.endpoint;
        // Joins the two halves allowed by the 32-bit length cap: length 0x0000 with length_high
        // 0x0001 asks for 65536 bytes.
        const std::uint32_t asked =
            static_cast<std::uint32_t>(h.length) | static_cast<std::uint32_t>(h.length_high) << 16;
        std::vector<usb::Completion> done;
        // While disconnected, or on any endpoint other than the two bulk ones, the packet is
        // stalled at once with its own id.
        if (!connected_ ||
            (endpoint != usb::kBulkInEndpoint && endpoint != usb::kBulkOutEndpoint)) {
            done.push_back({id, endpoint, usb::PacketStatus::kStall, {}, 0});
        } else if (endpoint == usb::kBulkInEndpoint) {
            // The device returns a list of completions, which may be empty. Each one is sent
            // below, in order.
            done = device_.BulkIn(id, asked);
        } else {
            done = device_.BulkOut(id, std::span<const std::uint8_t>(
                                           data, data ? static_cast<std::size_t>(length) : 0));
        }
        // Freed only after BulkOut has used the span over it.
        usbredirparser_free_packet_data(parser_, data);
        for (const auto& c : done) {
            SendBulk(c);
        }
        Watch(false);
    }

    // Splits the length into 16-bit halves: 70000 (0x11170) goes out as length 0x1170 and
    // length_high 0x0001.
    void SendBulk(const usb::Completion& c) {
        usb_redir_bulk_packet_header h{};
        h.endpoint = c.endpoint;
        h.status = RedirStatus(c.status);
        h.length = static_cast<std::uint16_t>(c.length);
        h.length_high = static_cast<std::uint16_t>(c.length >> 16);
        std::vector<std::uint8_t> data = c.data;
        usbredirparser_send_bulk_packet(parser_, c.id, &h, data.empty() ? nullptr : data.data(),
                                        static_cast<int>(data.size()));
    }

    // Owned by ServeUsb, which closes it after this Connection is destroyed.
    int fd_;
    std::ostream& out_;
    usbredirparser* parser_ = nullptr;
    Bridge bridge_;
    usb::BridgeTarget target_;
    usb::BulkOnlyDevice device_;
    bool helloSeen_ = false;
    bool connected_ = false;
    // Plug state seen at the previous Watch, used to catch an unplugged-to-plugged change.
    bool plugged_ = false;
    // Replug count seen at the previous Watch.
    std::uint64_t replugs_ = 0;
    std::chrono::steady_clock::time_point lastWatch_{};
    bool enumerated_ = false;  // the host has sent the device a control request
    // Set only while a re-connect awaits its first control request.
    std::optional<std::chrono::steady_clock::time_point> enumerateBy_;
    // Wait before retrying a re-connect; doubled on each retry.
    std::chrono::steady_clock::duration enumerationWait_ = kEnumerationWait;
};

// Returns a listening descriptor, or -1 after writing the reason to err. The path must be
// non-empty and fit in sun_path together with its terminating NUL.
int Listen(const std::filesystem::path& socketPath, std::ostream& err) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socketPath.string();
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        err << "kvxsim usb: socket path too long: " << path << "\n";
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    struct stat st {};
    // lstat does not follow a symlink. Only an existing socket is removed; any other file makes
    // the call fail.
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            err << "kvxsim usb: " << path << " exists and is not a socket\n";
            return -1;
        }
        unlink(path.c_str());  // a socket left by an earlier server
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 1) != 0) {
        err << "kvxsim usb: cannot listen on " << path << ": " << std::strerror(errno) << "\n";
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    return fd;
}

}  // namespace

bool UsbServerAvailable() {
    // Always true in this build.
    return true;
}

// Returns 1 if the device state cannot be loaded or the socket cannot be set up, and 0 after a
// stop signal.
int ServeUsb(const DevicePaths& device, const std::filesystem::path& socketPath, std::ostream& out,
             std::ostream& err) {
    std::string error;
    if (!LoadDeviceState(device, &error)) {
        err << "kvxsim usb: " << error << "\n";
        return 1;
    }
    const int listener = Listen(socketPath, err);
    if (listener < 0) {
        return 1;
    }
    // Clears any stop left from an earlier call, so this run does not end at once.
    gStop = 0;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    // No SA_RESTART is set, so a signal interrupts poll with EINTR and the flag is checked
    // promptly.
    sigemptyset(&action.sa_mask);
    struct sigaction oldInt {
    }, oldTerm{};
    // The previous handlers are saved here and restored before returning.
    sigaction(SIGINT, &action, &oldInt);
    sigaction(SIGTERM, &action, &oldTerm);
    out << "kvxsim usb: serving " << device.dir.string() << " on " << socketPath.string()
        << std::endl;
    while (gStop == 0) {
        pollfd p{listener, POLLIN, 0};
        // A timeout or a failed poll just loops back to the stop check.
        if (poll(&p, 1, kPollMilliseconds) <= 0) {
            continue;
        }
        // Nonblocking, so that Read and Write return 0 instead of stalling the loop.
        const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        out << "kvxsim usb: connected" << std::endl;
        {
            // The scope destroys the Connection and its parser before the descriptor is closed.
            Connection connection(fd, device, out);
            connection.Run();
        }
        close(fd);
        out << "kvxsim usb: disconnected" << std::endl;
    }
    close(listener);
    // Removes the socket file so the next run finds no stale socket.
    unlink(socketPath.c_str());
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    out << "kvxsim usb: stopped" << std::endl;
    return 0;
}

}  // namespace kvx::sim
