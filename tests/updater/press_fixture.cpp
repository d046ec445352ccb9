/*
 * Builds tariff databases through the admin connection, presses the button of a real window and
 * collects the outcome from both sides. press() creates the window, lets pressWindow() type the
 * host, click and copy the window's state, and destroys the window before it reads the server's
 * log. The session's thread id links the two: it selects the log entries that belong to this
 * press. The remaining functions read tables, columns and statement texts back for comparison.
 */
#include "tests/updater/press_fixture.h"

#include <QObject>
#include <QProgressBar>
#include <QTest>
#include <gtest/gtest.h>

#include "db/statement_text.h"
#include "ui/application.h"
#include "updater/main_window.h"
#include "updater/stored_description.h"

namespace press_fixture {

using testing_support::adminExec;
using testing_support::adminQuery;

namespace {

// An absent value becomes the bare word NULL, while an empty string becomes ''. Quotes and
// backslashes get a backslash, so a'b is written 'a\'b'; this relies on the server treating the
// backslash as an escape.
std::string sqlText(const std::optional<std::string>& v) {
    if (!v) return "NULL";
    std::string r = "'";
    for (char ch : *v) {
        if (ch == '\'' || ch == '\\') r += '\\';
        r += ch;
    }
    return r + "'";
}

// Counts the positions the bar was set to, as they change.
class PositionCounter : public QObject {
public:
    explicit PositionCounter(QProgressBar* bar) {
        // valueChanged is emitted only when the value differs, so setting the same position again
        // is not counted. Passing this as context ends the connection when the counter is
        // destroyed.
        connect(bar, &QProgressBar::valueChanged, this, [this](int) { ++changes; });
    }
    int changes = 0;
};

}  // namespace

// An empty charset adds no clause, which leaves the table with the default of its database.
std::string tarifiDefinition(const std::string& charset) {
    return "CREATE TABLE tarifi ("
           " id INT AUTO_INCREMENT PRIMARY KEY,"
           " tarifa VARCHAR(10), tar1 VARCHAR(4), tar2 VARCHAR(2), tar3 VARCHAR(2), tar4 VARCHAR(2),"
           " opis VARCHAR(255), stapka DECIMAL(6,2), em VARCHAR(10), ddv INT, y2022 INT,"
           " napomena VARCHAR(20) NOT NULL DEFAULT 'default')" +
           (charset.empty() ? std::string() : " CHARACTER SET " + charset);
}

std::string insertRowsSql(const std::string& table, const std::vector<TariffRow>& rows) {
    // VALUES without a row is not valid SQL; the empty text lets makeTariffDatabase append the
    // result unconditionally.
    if (rows.empty()) return "";
    std::string sql = "INSERT INTO " + table + " (tarifa, opis, stapka, em, ddv, y2022) VALUES ";
    for (size_t i = 0; i < rows.size(); ++i) {
        const TariffRow& r = rows[i];
        // stapka and ddv go in unquoted, so a fixture must supply them as valid SQL numbers.
        sql += (i ? "," : "") + std::string("(") + sqlText(r.tarifa) + "," + sqlText(r.opis) + "," + r.stapka + "," +
               sqlText(r.em) + "," + (r.ddv ? *r.ddv : "NULL") + "," +
               (r.y2022 ? std::to_string(*r.y2022) : "NULL") + ")";
    }
    return sql + ";";
}

void makeTariffDatabase(const std::string& name, const std::vector<TariffRow>& rows, bool updated) {
    std::string sql = "DROP DATABASE IF EXISTS " + name + "; CREATE DATABASE " + name + "; USE " + name + ";" +
                      tarifiDefinition() + ";" + insertRowsSql("tarifi", rows);
    // Added after the rows are in, so existing rows receive the implicit default 0 of a NOT NULL
    // integer.
    if (updated) sql += "ALTER TABLE tarifi ADD COLUMN y2022_1 INT(1) NOT NULL;";
    adminExec(sql);
}

PressResult pressWindow(updater::TForm1& form, const std::string& host) {
    PressResult result;
    form.Edit1->setText(QString::fromStdString(host));
    // The display holds a reference to the local result, so it must be removed before this
    // function returns. If it is never called, failure stays empty.
    ui::Application()->SetFailureDisplay(
        [&](const QString& text, const QString&) { result.failure = text.toStdString(); });
    ui::Application()->Dispatch([&] { form.Button2->Click(); });
    ui::Application()->SetFailureDisplay(nullptr);

    result.closeRequested = form.CloseRequested();
    result.label = form.Label1->Caption();
    result.button2Enabled = form.Button2->Enabled();
    result.barPosition = form.bar->Position();
    result.barMax = form.bar->Max();
    result.threadId = form.MyConnection1->ThreadId();
    return result;
}

PressResult press(const std::string& host, bool readLog) {
    PressResult result;
    // Taken before the window exists, so that a session opened by this press can be told from an
    // earlier one.
    std::optional<uint32_t> before = readLog ? testing_support::lastConnectId() : std::nullopt;
    {
        updater::TForm1 form(testing_support::serverPassword());
        form.show();
        if (!QTest::qWaitForWindowExposed(&form)) ADD_FAILURE() << "the window was never exposed";
        // Attached once the window is shown, so changes made while it was being built are left
        // out. Declared after the form, it is also destroyed before it.
        PositionCounter positions(form.bar);
        // This replaces the whole result, so barPositions can only be filled in afterwards.
        result = pressWindow(form, host);
        result.barPositions = positions.changes;
    }
    if (!readLog) return result;
    if (result.threadId == 0) {
        // The connection closed on a failure: take the session the server logged last.
        std::optional<uint32_t> after = testing_support::lastConnectId();
        // An unchanged id means that the press logged no new session. threadId then stays 0 and
        // the log stays empty, instead of showing another session's requests.
        if (after && after != before) result.threadId = *after;
    }
    if (result.threadId != 0) {
        result.log = testing_support::generalLog(result.threadId);
        for (const auto& r : result.log)
            if (r.command == "Query") result.queries.push_back(r.argument);
    }
    return result;
}

PressResult press() { return press(testing_support::serverHost()); }

std::vector<testing_support::SqlRow> tariffContent(const std::string& database) {
    // HEX(opis) compares the stored bytes, whatever character set the connection uses. y2022_1
    // must already exist, or the query fails; the id puts rows of equal tarifa in a fixed order.
    return adminQuery(
        "SELECT tarifa, tar1, tar2, tar3, tar4, HEX(opis), stapka, em, ddv, y2022, y2022_1, napomena"
        " FROM " + database + ".tarifi ORDER BY tarifa, id");
}

std::vector<std::string> workTables(const std::string& database) {
    std::vector<std::string> r;
    for (auto& row : adminQuery("SELECT table_name FROM information_schema.tables WHERE table_schema='" + database +
                                "' AND table_name LIKE 'tarifa2022%' ORDER BY table_name"))
        r.push_back(row[0].value_or(""));
    return r;
}

bool hasColumnY2022_1(const std::string& database) {
    return testing_support::adminScalar("SELECT COUNT(*) FROM information_schema.columns WHERE table_schema='" +
                                        database + "' AND table_name='tarifi' AND column_name='y2022_1'") == "1";
}

std::string storedText(const std::string& statement) {
    return db::formStatementText(updater::storedDescription().statement(statement).lines).text;
}

}  // namespace press_fixture
