/*
 * Carries out login, queries and database changes as strict turns of one request and its whole
 * answer. Packets pass through a channel built on the transport, while the login and query readers
 * decide after each packet whether to write, read on or stop. A channel that is set is what counts
 * as open. Once logged in, a server error leaves the session usable, but a failure during login
 * closes it whatever its kind.
 */
#include "db/wire/session.h"

#include "db/wire/auth.h"
#include "db/wire/commands.h"
#include "db/wire/framing.h"
#include "db/wire/generic_packets.h"
#include "db/wire/handshake.h"
#include "db/wire/resultset.h"

namespace wire {

struct Session::Impl {
    std::unique_ptr<Transport> transport;
    std::unique_ptr<PacketChannel> channel;
    uint16_t status = 0;
    uint32_t connectionId = 0;
    std::string serverVersion;

    bool open() const noexcept { return channel != nullptr; }

    // The channel works on the transport, so it goes first. A repeated call finds both pointers
    // null and does nothing. Status, connection id and version keep their last values.
    void drop() noexcept {
        channel.reset();
        if (transport) transport->close();
        transport.reset();
    }

    // Runs one command exchange: a Server error leaves the session as it is; every other
    // failure leaves it out of step with the server, so the connection is dropped.
    template <typename F>
    auto exchange(F&& body) {
        if (!open()) throw lostConnection();
        try {
            // Packet numbers start again at 0 with each command in the MySQL protocol.
            channel->resetSequence();
            return body(*channel);
        } catch (const Error& e) {
            if (e.kind() != ErrorKind::Server) drop();
            throw;
        } catch (...) {
            drop();
            throw;
        }
    }
};

Session::Session() : impl_(std::make_unique<Impl>()) {}

Session::~Session() { close(); }

void Session::open(const LoginParams& params) {
    // Closed before connecting, so a failed connect leaves the session closed instead of on the
    // previous server.
    close();
    open(connectTcp(params.host, params.port), params);
}

void Session::open(std::unique_ptr<Transport> transport, const LoginParams& params) {
    close();
    Impl& s = *impl_;
    s.transport = std::move(transport);
    s.channel = std::make_unique<PacketChannel>(*s.transport);
    try {
        // Each wait of the login is limited; a limit of 0 means none.
        if (params.timeout.count() > 0) s.transport->setTimeout(params.timeout);
        else s.transport->setTimeout(std::nullopt);

        Greeting greeting = parseGreeting(s.channel->readPacket());
        s.status = greeting.status;
        LoginExchange login({params.user, params.password, params.database, params.serverKey}, greeting);
        s.channel->writePacket(login.handshakeResponse());
        while (true) {
            LoginExchange::Step step = login.onPacket(s.channel->readPacket());
            // A step can carry a reply and be the last one, so the reply is written before done is
            // looked at.
            if (step.reply) s.channel->writePacket(*step.reply);
            if (step.done) break;
        }
        s.status = login.status();
        s.connectionId = greeting.connectionId;
        s.serverVersion = greeting.serverVersion;
        // Once logged in, a statement may take as long as it takes.
        s.transport->setTimeout(std::nullopt);
    } catch (...) {
        s.drop();
        throw;
    }
}

bool Session::isOpen() const noexcept { return impl_->open(); }

Result Session::query(std::string_view sql) {
    return impl_->exchange([&](PacketChannel& channel) {
        channel.writePacket(writeQueryPacket(sql));
        QueryResponseReader reader(impl_->status);
        while (true) {
            switch (reader.onPacket(channel.readPacket())) {
                case QueryResponseReader::Next::Read: break;
                // The response is not finished by this: after the empty packet the loop reads on
                // until Done.
                case QueryResponseReader::Next::SendEmptyPacket: channel.writePacket({}); break;
                case QueryResponseReader::Next::Done: return std::move(reader.result());
            }
        }
    });
}

void Session::initDb(std::string_view database) {
    impl_->exchange([&](PacketChannel& channel) {
        channel.writePacket(writeInitDbPacket(database));
        Bytes answer = channel.readPacket();
        // Thrown before the assignment below, so a refused switch leaves the stored status as it
        // was.
        if (isErrPacket(answer)) throw serverErrorFrom(answer);
        impl_->status = parseOkPacket(answer).status;
    });
}

void Session::quit() noexcept {
    if (!impl_->open()) return;
    try {
        // Not run through exchange(), which rethrows: here a failed write is swallowed and no
        // answer is read.
        impl_->channel->resetSequence();
        impl_->channel->writePacket(writeQuitPacket());
    } catch (...) {
        // The connection goes either way.
    }
    impl_->drop();
}

void Session::close() noexcept { impl_->drop(); }

uint16_t Session::serverStatus() const noexcept { return impl_->status; }

uint32_t Session::connectionId() const noexcept { return impl_->connectionId; }

const std::string& Session::serverVersion() const noexcept { return impl_->serverVersion; }

}  // namespace wire
