#pragma once
// The main window's stored description, as data in one place: the window, its six controls,
// the connection settings and the named statements with their stored lines and parameters.

#include <cstdint>
#include <string>
#include <vector>

#include "ui/settings.h"

namespace updater {

enum class StatementKind { Query, Command };

struct StatementDescription {
    std::string name;
    StatementKind kind = StatementKind::Command;
    std::vector<std::string> lines;       // stored lines, joined with CR LF when sent
    std::vector<std::string> params;      // parameter names in position order
    bool fetchAll = false;
    bool cachedUpdates = false;
};

struct ConnectionDescription {
    std::string name;
    std::string server;        // replaced by the typed host before every connection
    uint16_t port = 3306;
    std::string username;
    std::string database;
    bool loginPrompt = false;
    int connectionTimeout = 15;  // seconds, each wait during the login
};

struct StoredDescription {
    ui::FormSettings form;
    std::vector<ui::ControlSettings> controls;
    ConnectionDescription connection;
    std::vector<StatementDescription> statements;

    const ui::ControlSettings& control(const std::string& name) const;
    const StatementDescription& statement(const std::string& name) const;
};

const StoredDescription& storedDescription();

}  // namespace updater
