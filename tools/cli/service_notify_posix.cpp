// systemd's notification protocol, by hand: each message is one datagram on
// an AF_UNIX socket to the address in $NOTIFY_SOCKET, a path or, after '@',
// a name in the abstract namespace.
#include "tools/cli/service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

struct Notifier {
    int socket = -1;
    sockaddr_un address{};
    socklen_t address_length = 0;
    long long watchdog_usec = 0;
};

Notifier g_notifier;

// A whole decimal number above 0 with nothing after it; 0 when text is not one.
long long positive_number(const char* text) {
    if (text == nullptr || *text < '0' || *text > '9') return 0;
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    return errno == 0 && *end == '\0' && value > 0 ? value : 0;
}

// The address NOTIFY_SOCKET names; false for one the protocol does not know
// (neither absolute nor abstract) or that does not fit.
bool parse_address(const char* text, sockaddr_un* address, socklen_t* length) {
    const size_t size = std::strlen(text);
    if (size < 2 || (text[0] != '/' && text[0] != '@')) return false;
    // A path needs its terminating zero; an abstract name is its bytes alone.
    if (size + (text[0] == '/' ? 1 : 0) > sizeof address->sun_path) return false;
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    std::memcpy(address->sun_path, text, size);
    if (text[0] == '@') address->sun_path[0] = '\0';
    *length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + size + (text[0] == '/' ? 1 : 0));
    return true;
}

}  // namespace

bool cli_notify_open() {
    const char* where = std::getenv("NOTIFY_SOCKET");
    Notifier n;
    if (where != nullptr && parse_address(where, &n.address, &n.address_length))
        n.socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The watchdog is this process's only when WATCHDOG_PID, if set, names it.
    const char* pid = std::getenv("WATCHDOG_PID");
    const bool ours = pid == nullptr || positive_number(pid) == static_cast<long long>(getpid());
    if (n.socket >= 0 && ours) n.watchdog_usec = positive_number(std::getenv("WATCHDOG_USEC"));
    unsetenv("NOTIFY_SOCKET");
    unsetenv("WATCHDOG_USEC");
    unsetenv("WATCHDOG_PID");
    g_notifier = n;
    return n.socket >= 0;
}

void cli_notify(const char* message) {
    const Notifier& n = g_notifier;
    if (n.socket < 0) return;
    const int saved = errno;
    // A manager that went away or a full queue must not stop the service.
    (void)::sendto(n.socket, message, std::strlen(message), MSG_NOSIGNAL,
                   reinterpret_cast<const sockaddr*>(&n.address), n.address_length);
    errno = saved;
}

long long cli_notify_watchdog_usec() {
    return g_notifier.watchdog_usec;
}
