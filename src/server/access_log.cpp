// One line per answered request.
#include "server/access_log.h"

#include <cstring>

#include "base/c_number.h"
#include "log/log.h"

namespace {

// A method name is a few capital letters; anything else a peer sent is not
// worth a line of the operator's log.
bool plain_method(const char* m) {
    const size_t n = std::strlen(m);
    return n > 0 && n <= 16 && std::strspn(m, "ABCDEFGHIJKLMNOPQRSTUVWXYZ") == n;
}

}  // namespace

std::string access_log_format(const AccessRecord& r) {
    std::string line = "[HTTP] ";
    line += r.client;
    line += ' ';
    line += r.method && plain_method(r.method) ? r.method : "-";
    line += ' ';
    line += r.route;
    line += ' ' + std::to_string(r.status) + ' ';
    line += c_number_fixed(r.seconds, 3).text;
    line += "s " + std::to_string(r.bytes) + 'B';
    return line;
}

void access_log(const AccessRecord& r) {
    log_line(r.status >= 500 ? KELVOMAR_LOG_WARNING : KELVOMAR_LOG_INFO, "%s\n",
             access_log_format(r).c_str());
}
