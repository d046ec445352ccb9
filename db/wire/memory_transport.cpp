/*
 * Plays the server's side from a byte buffer and logs what the client does, all in one Log shared
 * with whoever holds log(). Closing only sets a flag, after which send() and recv() throw.
 */
#include "db/wire/memory_transport.h"

#include <cstring>

#include "db/wire/errors.h"

namespace wire {

Bytes MemoryTransport::Log::sent() const {
    Bytes all;
    for (const Bytes& s : sends) putBytes(all, s);
    return all;
}

MemoryTransport::MemoryTransport(Bytes serverBytes) : log_(std::make_shared<Log>()) {
    log_->incoming = std::move(serverBytes);
}

void MemoryTransport::send(const uint8_t* data, size_t size) {
    if (log_->closed) throw lostConnection();
    log_->sends.emplace_back(data, data + size);
}

void MemoryTransport::recv(uint8_t* data, size_t size) {
    // A short read throws before anything is copied or consumed, so readOffset stays put.
    if (log_->closed || log_->incoming.size() - log_->readOffset < size) throw lostConnection();
    if (size > 0) std::memcpy(data, log_->incoming.data() + log_->readOffset, size);
    log_->readOffset += size;
}

void MemoryTransport::setTimeout(std::optional<std::chrono::milliseconds> limit) {
    log_->timeouts.push_back(limit);
}

void MemoryTransport::close() noexcept { log_->closed = true; }

}  // namespace wire
