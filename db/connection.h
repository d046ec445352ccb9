#pragma once
// The connection and statement components the tool's code works with.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db/errors.h"
#include "db/statement_text.h"
#include "db/value.h"

#include "db/wire/session.h"

namespace db {

class TMyStatement;

class TMyConnection {
public:
    TMyConnection();
    ~TMyConnection();  // closes (COM_QUIT) when open
    TMyConnection(const TMyConnection&) = delete;
    TMyConnection& operator=(const TMyConnection&) = delete;

    // Settings. Server: a different text (exact comparison) closes an open connection first.
    void Server(const std::string& host);
    const std::string& Server() const { return server_; }
    void Port(uint16_t port) { port_ = port; }
    uint16_t Port() const { return port_; }
    void Username(const std::string& user) { username_ = user; }
    const std::string& Username() const { return username_; }
    void Password(const std::string& password) { password_ = password; }  // never read back
    // The server's public key as the operator pinned it (read at start): the only key the
    // password's full exchange runs under. Without one that exchange is refused.
    void ServerPublicKey(wire::PinnedServerKey key) { serverKey_ = std::move(key); }
    void ConnectionTimeout(int seconds) { timeoutSeconds_ = seconds; }
    int ConnectionTimeout() const { return timeoutSeconds_; }
    void LoginPrompt(bool on) { loginPrompt_ = on; }  // kept for the stored description; no dialog exists

    // Database: a different name is stored at once and, when open, switched with COM_INIT_DB.
    void Database(const std::string& name);
    const std::string& Database() const { return database_; }

    // Connected(true) logs in unless open; Connected(false) closes.
    void Connected(bool on);
    bool Connected() const;

    // Closes every open query (nothing sent), sends COM_QUIT, closes the socket.
    void Close() noexcept;

    // The server's id for this session (0 when closed); tests use it to find its log.
    uint32_t ThreadId() const;

    // Used by the statements: runs one COM_QUERY (logging in first when closed); a broken
    // connection gets one re-login, the statement is not sent again, and the failure raised.
    wire::Result Run(const std::string& sql);
    // NO_BACKSLASH_ESCAPES as the server last announced it for this session (false when closed).
    bool NoBackslashEscapes() const;

private:
    friend class TMyStatement;
    void attach(TMyStatement* s);
    void detach(TMyStatement* s);
    void closeQueries() noexcept;
    // Logs in with the settings and the given database; on failure the connection stays closed.
    void login(const std::string& database);
    // Turns a failed request into a DatabaseError; a broken connection first gets its one re-login.
    [[noreturn]] void requestFailed(const wire::Error& e);

    std::string server_;
    uint16_t port_ = 3306;
    std::string username_;
    std::string password_;
    wire::PinnedServerKey serverKey_;
    std::string database_;
    std::string currentDatabase_;  // the server's: differs from database_ after a refused switch
    int timeoutSeconds_ = 15;
    bool loginPrompt_ = true;
    std::unique_ptr<wire::Session> session_;
    std::vector<TMyStatement*> statements_;
};

// Base of queries and commands: name, stored lines, parameters by position.
class TMyStatement {
public:
    TMyStatement(TMyConnection* connection, std::string name);
    virtual ~TMyStatement();
    TMyStatement(const TMyStatement&) = delete;
    TMyStatement& operator=(const TMyStatement&) = delete;

    const std::string& Name() const { return name_; }
    // Stored lines and the parameter names in position order; the text is formed here once.
    void SQL(const std::vector<std::string>& lines);
    void ParamNames(const std::vector<std::string>& names);
    const std::vector<std::string>& ParamNames() const { return paramNames_; }
    const FormedText& Text() const { return formed_; }

    // Parameter i (from 0); holds the empty text until assigned. Throws for a bad index.
    TValue& Param(size_t i);
    // The text that goes to the server for the current parameter values.
    std::string FilledText() const;

protected:
    friend class TMyConnection;
    virtual void connectionClosed() noexcept {}
    TMyConnection& connection() const;  // throws when the statement has none
    TMyConnection* connection_;

private:
    std::string name_;
    FormedText formed_;
    std::vector<std::string> paramNames_;
    bool paramNamesGiven_ = false;  // otherwise the markers name the parameters
    std::vector<TValue> params_;
};

class TMyQuery : public TMyStatement {
public:
    using TMyStatement::TMyStatement;
    void FetchAll(bool on) { fetchAll_ = on; }
    void CachedUpdates(bool on) { cachedUpdates_ = on; }

    void Open();   // nothing when open; else sends the text and reads every row
    void Close();  // drops the rows; nothing sent
    bool Active() const { return active_; }
    size_t RecordCount() const { return active_ ? rows_.size() : 0; }
    bool Eof() const { return eof_; }
    void First();
    void Next();
    // Value of a column of the current row, by name without regard to letter case.
    // Throws DatabaseError("<name>: Field '<field>' not found", 0).
    const TValue& FieldByName(const std::string& field) const;

private:
    void connectionClosed() noexcept override;
    void requireActive() const;
    bool fetchAll_ = true;
    bool cachedUpdates_ = false;
    bool active_ = false;
    bool eof_ = true;
    size_t current_ = 0;
    std::vector<std::string> columnNames_;
    std::vector<std::vector<TValue>> rows_;
};

class TMyCommand : public TMyStatement {
public:
    using TMyStatement::TMyStatement;
    void Execute();  // one COM_QUERY; rows a statement yields are read and discarded
};

// How a result cell becomes a value by its column's server type; cell null = SQL NULL.
// TINYINT(1) and BIT give Booleans, zero dates null. A number beyond its kind's range (a
// BIGINT UNSIGNED above int64, a DECIMAL beyond double) keeps the server's text, so that
// written back it reaches the server unchanged.
TValue valueFromCell(const wire::Column& column, const std::string* cell);

}  // namespace db
