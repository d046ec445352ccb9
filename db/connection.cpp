/*
 * Keeps one server session behind a connection object and sends the text of queries and commands
 * through it. A statement logs in first, fills its parameters under that session's escape mode and
 * hands the text to Run; a query then copies the whole result into its own rows, so moving the
 * cursor needs no server. Wire errors from a request go through requestFailed, which keeps,
 * replaces or drops the session before a DatabaseError leaves. Connection and statements hold
 * plain pointers to each other, which the side destroyed first clears.
 */
#include "db/connection.h"
#include "db/wire/scramble.h"

#include <algorithm>
#include <chrono>

namespace db {
namespace {

// Folds A to Z whatever the locale; bytes outside ASCII have to match exactly. The sizes are
// compared first because std::equal takes its length from a alone and could read past a shorter b.
bool sameNameIgnoringCase(const std::string& a, const std::string& b) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

DatabaseError fromWire(const wire::Error& e) { return DatabaseError(e.what(), e.number()); }

}  // namespace

// ---- TMyConnection ----------------------------------------------------------

TMyConnection::TMyConnection() {
    // OpenSSL loads its configuration and providers on the first digest: at start-up, not
    // while the server waits for the login.
    static const bool warmed = [] { (void)wire::scrambleNativePassword("warm-up", {}); return true; }();
    (void)warmed;
}

TMyConnection::~TMyConnection() {
    Close();
    // A statement may outlive its connection: with the pointer cleared, its destructor skips
    // detach and connection() throws instead of reaching a dead object.
    for (TMyStatement* s : statements_) s->connection_ = nullptr;
}

void TMyConnection::Server(const std::string& host) {
    if (host == server_) return;
    Close();
    server_ = host;
}

void TMyConnection::Database(const std::string& name) {
    if (name == database_) return;
    // The setting takes the name even when the server refuses the switch.
    database_ = name;
    if (!Connected()) return;
    try {
        session_->initDb(name);
        currentDatabase_ = name;
    } catch (const wire::Error& e) {
        // When initDb throws, the assignment above is skipped, so currentDatabase_ still names the
        // database the session was in, and a re-login goes back there.
        requestFailed(e);
    }
}

void TMyConnection::Connected(bool on) {
    if (!on) {
        Close();
    } else if (!Connected()) {
        login(database_);
    }
}

bool TMyConnection::Connected() const { return session_ && session_->isOpen(); }

void TMyConnection::Close() noexcept {
    closeQueries();
    if (session_) {
        session_->quit();
        session_.reset();
    }
}

uint32_t TMyConnection::ThreadId() const { return Connected() ? session_->connectionId() : 0; }

bool TMyConnection::NoBackslashEscapes() const { return Connected() && session_->noBackslashEscapes(); }

wire::Result TMyConnection::Run(const std::string& sql) {
    // Outside the try: a failed login leaves as login's own DatabaseError and does not start the
    // re-login in requestFailed.
    Connected(true);
    try {
        return session_->query(sql);
    } catch (const wire::Error& e) {
        requestFailed(e);
    }
}

void TMyConnection::login(const std::string& database) {
    auto session = std::make_unique<wire::Session>();
    wire::LoginParams params;
    params.host = server_;
    params.port = port_;
    params.user = username_;
    params.password = password_;
    params.serverKey = serverKey_;
    params.database = database;
    params.timeout = std::chrono::seconds(timeoutSeconds_);
    try {
        session->open(params);
    } catch (const wire::Error& e) {
        throw fromWire(e);
    } catch (const std::exception& e) {
        throw DatabaseError(e.what(), 0);
    }
    // Reached only after open succeeded. The session is built in a local pointer, so a failed
    // login destroys it and leaves session_ as it was.
    session_ = std::move(session);
    currentDatabase_ = database;
}

void TMyConnection::requestFailed(const wire::Error& e) {
    switch (e.kind()) {
        case wire::ErrorKind::Server:
            throw fromWire(e);  // the session stays usable
        case wire::ErrorKind::Lost:
            // One attempt to log in again, into the database the server had current; the failed
            // request is not sent again, whoever reads the failure decides what to repeat.
            session_.reset();
            try {
                login(currentDatabase_);
            } catch (...) {
                Close();
            }
            // Thrown even when the new login worked. In that case open queries keep their rows,
            // since Close runs only if the login failed.
            throw DatabaseError(wire::lostConnectionMessage(), wire::kServerLost);
        default:
            // The stream can no longer be trusted; the session has already dropped it.
            Close();
            throw fromWire(e);
    }
}

void TMyConnection::attach(TMyStatement* s) { statements_.push_back(s); }

void TMyConnection::detach(TMyStatement* s) {
    statements_.erase(std::remove(statements_.begin(), statements_.end(), s), statements_.end());
}

void TMyConnection::closeQueries() noexcept {
    // An override of connectionClosed must not attach or detach a statement, as that would change
    // the vector under this loop.
    for (TMyStatement* s : statements_) s->connectionClosed();
}

// ---- TMyStatement -----------------------------------------------------------

TMyStatement::TMyStatement(TMyConnection* connection, std::string name)
    : connection_(connection), name_(std::move(name)) {
    if (connection_) connection_->attach(this);
}

TMyStatement::~TMyStatement() {
    if (connection_) connection_->detach(this);
}

void TMyStatement::SQL(const std::vector<std::string>& lines) {
    formed_ = formStatementText(lines);
    if (paramNamesGiven_) return;
    paramNames_.clear();
    for (const FormedText::Marker& m : formed_.markers) paramNames_.push_back(m.name);
    // Parameters go by position, so a name used twice gets two values to assign. resize keeps the
    // values already set at the positions that remain.
    params_.resize(paramNames_.size());
}

void TMyStatement::ParamNames(const std::vector<std::string>& names) {
    paramNames_ = names;
    paramNamesGiven_ = true;
    params_.resize(paramNames_.size());
}

TValue& TMyStatement::Param(size_t i) {
    if (i >= params_.size())
        throw DatabaseError(name_ + ": parameter index " + std::to_string(i) + " out of range", 0);
    return params_[i];
}

std::string TMyStatement::FilledText() const {
    if (!connection_) return fillStatementText(formed_, params_, false);
    return fillStatementText(formed_, params_, connection_->NoBackslashEscapes());
}

TMyConnection& TMyStatement::connection() const {
    if (!connection_) throw DatabaseError(name_ + ": no connection", 0);
    return *connection_;
}

// ---- TMyQuery ---------------------------------------------------------------

void TMyQuery::Open() {
    if (active_) return;
    TMyConnection& conn = connection();
    // Logged in before the text is filled, so the literals follow the session's escape mode
    // and the greeting's character set.
    conn.Connected(true);
    wire::Result result = conn.Run(FilledText());

    columnNames_.clear();
    rows_.clear();
    for (const wire::Column& c : result.columns) columnNames_.push_back(c.name);
    rows_.reserve(result.rows.size());
    for (const wire::Row& row : result.rows) {
        std::vector<TValue> values;
        values.reserve(row.size());
        for (size_t i = 0; i < row.size() && i < result.columns.size(); ++i)
            values.push_back(valueFromCell(result.columns[i], row[i] ? &*row[i] : nullptr));
        // Makes every row as wide as the column list, so FieldByName can index it by column
        // position; missing cells read as null.
        values.resize(result.columns.size(), TValue(Null{}));
        rows_.push_back(std::move(values));
    }
    active_ = true;
    current_ = 0;
    eof_ = rows_.empty();
}

void TMyQuery::Close() {
    active_ = false;
    eof_ = true;
    current_ = 0;
    columnNames_.clear();
    rows_.clear();
}

void TMyQuery::First() {
    requireActive();
    current_ = 0;
    eof_ = rows_.empty();
}

void TMyQuery::Next() {
    requireActive();
    if (eof_) return;
    // With two rows, Next moves current_ from 0 to 1, and the following call sets eof_ with
    // current_ still 1, so FieldByName keeps a valid row.
    if (current_ + 1 < rows_.size()) {
        ++current_;
    } else {
        eof_ = true;  // the last row stays current
    }
}

const TValue& TMyQuery::FieldByName(const std::string& field) const {
    static const TValue noRow{Null{}};
    for (size_t i = 0; i < columnNames_.size(); ++i) {
        if (!sameNameIgnoringCase(columnNames_[i], field)) continue;
        // The first column wins when two share a name. An empty result gives null for a known
        // column, while a closed query has no column names and ends in the throw below. A
        // reference into rows_ lasts until the query is closed.
        return rows_.empty() ? noRow : rows_[current_][i];
    }
    throw DatabaseError(Name() + ": Field '" + field + "' not found", 0);
}

void TMyQuery::requireActive() const {
    if (!active_) throw DatabaseError(Name() + ": Cannot perform this operation on a closed dataset", 0);
}

void TMyQuery::connectionClosed() noexcept { Close(); }

// ---- TMyCommand -------------------------------------------------------------

void TMyCommand::Execute() {
    TMyConnection& conn = connection();
    // Run would log in too, but by then the text would have been filled with the escape mode a
    // closed connection reports, which is false.
    conn.Connected(true);
    conn.Run(FilledText());
}

}  // namespace db
