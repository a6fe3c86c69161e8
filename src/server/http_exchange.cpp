// The bounded hand-over between a synthesis worker and its connection.
#include "server/http_exchange.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace {

// One byte on the loop's wake socket; a full socket already holds a wake-up.
void wake_loop(const HttpExchange& x) {
    if (x.wake != NET_INVALID_SOCKET) net_send(x.wake, "w", 1);
}

}  // namespace

bool http_exchange_write(HttpExchange& x, const void* bytes, size_t count) {
    // A count of 0 returns true at once, without looking at cancelled.
    const char* data = static_cast<const char*>(bytes);
    while (count > 0) {
        {
            std::unique_lock<std::mutex> lock(x.mutex);
            // The lock is released while waiting, so the loop can send and make room.
            x.room.wait(lock, [&] {
                return x.cancelled || x.pending.size() - x.sent < HTTP_EXCHANGE_BUFFER_BYTES;
            });
            // Pieces appended by earlier rounds stay in pending even though the call reports
            // false.
            if (x.cancelled) return false;
            // Sent bytes are dropped only here. With 262144 bytes pending and 100000 of them sent,
            // the erase leaves 162144, so the next piece is at most 100000.
            if (x.sent > 0) {
                x.pending.erase(0, x.sent);
                x.sent = 0;
            }
            const size_t piece = std::min(count, HTTP_EXCHANGE_BUFFER_BYTES - x.pending.size());
            x.pending.append(data, piece);
            data += piece;
            count -= piece;
        }
        // Waking after each piece, not once at the end, matters when count exceeds the buffer: the
        // next round may wait for room that only the loop can make.
        wake_loop(x);
    }
    return true;
}

void http_exchange_answer(HttpExchange& x, int status, const char* content_type, std::string body,
                          std::string extra_headers) {
    {
        std::lock_guard<std::mutex> lock(x.mutex);
        x.status = status;
        x.content_type = content_type;
        x.body = std::move(body);
        x.extra_headers = std::move(extra_headers);
        x.end = HttpExchangeEnd::Answer;
    }
    wake_loop(x);
}

void http_exchange_end(HttpExchange& x, bool complete) {
    {
        std::lock_guard<std::mutex> lock(x.mutex);
        // Bytes still in pending are kept, so the loop can send them after the end is set.
        x.end = complete ? HttpExchangeEnd::Complete : HttpExchangeEnd::Cut;
    }
    wake_loop(x);
}

bool http_exchange_cancelled(HttpExchange& x) {
    std::lock_guard<std::mutex> lock(x.mutex);
    return x.cancelled;
}

int http_exchange_send(HttpExchange& x, NetSocket s) {
    int total = 0;
    {
        // Held across the sends, because an append or erase by the worker could move the bytes
        // being read.
        std::lock_guard<std::mutex> lock(x.mutex);
        while (x.sent < x.pending.size()) {
            const size_t left = x.pending.size() - x.sent;
            const int piece =
                left > static_cast<size_t>(INT_MAX / 2) ? INT_MAX / 2 : static_cast<int>(left);
            const int n = net_send(s, x.pending.data() + x.sent, piece);
            if (n == NET_WOULD_BLOCK) break;
            // Reported even if earlier rounds sent something; that total is not returned.
            if (n <= 0) return -1;
            x.sent += static_cast<size_t>(n);
            total += n;
        }
    }
    if (total > 0) x.room.notify_all();
    return total;
}

bool http_exchange_has_pending(HttpExchange& x) {
    std::lock_guard<std::mutex> lock(x.mutex);
    return x.sent < x.pending.size();
}

void http_exchange_cancel(HttpExchange& x) {
    {
        std::lock_guard<std::mutex> lock(x.mutex);
        // Set under the mutex, so a worker between testing its condition and going to sleep cannot
        // miss the notification.
        x.cancelled = true;
    }
    x.room.notify_all();
}
