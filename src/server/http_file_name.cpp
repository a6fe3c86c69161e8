// The names a peer may give for the file the service writes: the path comes
// from the network, so it must stay inside the working directory, name a WAV
// file and never one of the devices Windows opens under a file's name.
#include "server/http_file_name.h"

#include <cstddef>
#include <cstring>

namespace {

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether a path segment names one of Windows' reserved devices, which the
// file system opens whatever directory or extension follows ("NUL.wav",
// "out/COM1.x.wav"): the part before the first '.', spaces around it
// dropped, is CON, PRN, AUX, NUL, CONIN$, CONOUT$, or COM or LPT and one
// digit (also a superscript digit, which is one or more bytes above 0x7F in
// the host's code page).
bool windows_device_name(const char* segment, const char* end) {
    while (segment < end && *segment == ' ') segment++;
    const char* stop = segment;
    while (stop < end && *stop != '.') stop++;
    while (stop > segment && stop[-1] == ' ') stop--;
    const size_t length = static_cast<size_t>(stop - segment);
    char base[8] = {};
    if (length > 3 + 4) return false;
    for (size_t i = 0; i < length; i++) base[i] = ascii_lower(segment[i]);
    static const char* const fixed[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
    for (const char* name : fixed) {
        if (std::strcmp(base, name) == 0) return true;
    }
    if (length < 4 || (std::strncmp(base, "com", 3) != 0 && std::strncmp(base, "lpt", 3) != 0)) {
        return false;
    }
    if (length == 4 && base[3] >= '0' && base[3] <= '9') return true;
    for (size_t i = 3; i < length; i++) {
        if (static_cast<unsigned char>(base[i]) < 0x80) return false;
    }
    return true;
}

}  // namespace

int http_file_name_allowed(const char* name) {
    const size_t length = std::strlen(name);
    if (length < 4) return 0;  // empty, or too short to end in ".wav"
    if (name[0] == '/' || name[0] == '\\') return 0;
    // A colon makes a drive prefix ("C:", "C:x.wav") or a stream name on
    // Windows; no safe name needs one.
    if (std::strchr(name, ':')) return 0;
    // No segment may climb out: "..", and the forms Windows trims to it
    // ("...", ".. "); none may name a device.
    const char* segment = name;
    for (const char* p = name;; p++) {
        if (*p == '/' || *p == '\\' || *p == '\0') {
            int dots = 0;
            bool only_dots_and_spaces = true;
            for (const char* q = segment; q < p; q++) {
                if (*q == '.') {
                    dots++;
                } else if (*q != ' ') {
                    only_dots_and_spaces = false;
                }
            }
            if (only_dots_and_spaces && dots >= 2) return 0;
            if (windows_device_name(segment, p)) return 0;
            if (*p == '\0') break;
            segment = p + 1;
        }
    }
    const char* ext = name + length - 4;
    return ext[0] == '.' && ascii_lower(ext[1]) == 'w' && ascii_lower(ext[2]) == 'a' &&
                   ascii_lower(ext[3]) == 'v'
               ? 1
               : 0;
}
