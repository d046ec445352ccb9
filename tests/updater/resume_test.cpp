// An update cut off by a lost connection at any statement of a press, before the statement
// reaches the server or after the server has run it, is finished by the next press: both
// databases then hold exactly what one uninterrupted press leaves.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>

#include "tests/support/fault_proxy.h"
#include "tests/updater/press_fixture.h"
#include "ui/application.h"
#include "updater/main_window.h"

using namespace press_fixture;
using testing_support::FaultProxy;
using testing_support::SqlRow;
using Cut = FaultProxy::Cut;

namespace {

const char* const kLostConnection = "Lost connection to MySQL server during query.";

// Both databases need the update. Each mixes present new codes, old codes with one to three
// rows to copy from, a code of the second table, a code that is its own new code, y2022 at
// 0, 1, 3 and NULL, and codes the update leaves alone.
std::vector<TariffRow> bazaRows() {
    return {
        {.tarifa = "3919101210", .opis = "present", .stapka = "9.99"},  // new code, present
        {.tarifa = "3919101200", .opis = "old of a present", .y2022 = 1},
        {.tarifa = "3214101000", .opis = "first of three", .em = "kg", .ddv = "5"},
        {.tarifa = "3214101000", .opis = "second", .em = "l", .ddv = "18", .y2022 = 3},
        {.tarifa = "3214101000", .opis = "third", .em = "m", .ddv = std::nullopt, .y2022 = std::nullopt},
        {.tarifa = "4009110000", .opis = "O'Brien \\ \"quoted\"", .y2022 = 0},
        {.tarifa = "4009110000", .opis = "two", .y2022 = 1},
        {.tarifa = "4009110090", .opis = "present too", .stapka = "15"},
        {.tarifa = "4107119000", .opis = "\xD0\xA7\xD0\xB0\xD1\x98", .em = std::nullopt},
        {.tarifa = "4819600000", .opis = std::nullopt, .y2022 = std::nullopt},
        {.tarifa = "5109101000", .opis = "one", .y2022 = 3},
        {.tarifa = "5109101000", .opis = "one more", .y2022 = 0},
        {.tarifa = "6116920000", .opis = "gloves"},
        {.tarifa = "7326909890", .opis = "own new code", .stapka = "4"},
        {.tarifa = "7326909890", .opis = "own new code 2", .y2022 = 3},
        {.tarifa = "8501330000", .opis = "motors"},
        {.tarifa = "8501330010", .opis = "motors, present", .y2022 = 1},
        {.tarifa = "8544499500", .opis = "cables", .ddv = "5"},
        {.tarifa = "9606100000", .opis = "buttons", .y2022 = std::nullopt},
        {.tarifa = "2711210000", .opis = "second table", .stapka = "5"},  // codes of the second table
        {.tarifa = "2711210000", .opis = "second table", .stapka = "6"},
        {.tarifa = "4113100000", .opis = "leather"},
        {.tarifa = "5208221900", .opis = "cotton", .y2022 = 3},
        {.tarifa = "5407100000", .opis = "yarn", .y2022 = std::nullopt},
        {.tarifa = "0101210000", .opis = "horses", .stapka = "7"},  // left alone
        {.tarifa = "0101210000", .opis = "horses", .stapka = "7", .y2022 = 1},
        {.tarifa = "8703231900", .opis = "cars", .y2022 = 3},
        {.tarifa = "9999999999", .opis = "", .stapka = "0"},
    };
}

std::vector<TariffRow> baza1Rows() {
    return {
        {.tarifa = "2002909110", .opis = "tomatoes, present", .stapka = "30"},
        {.tarifa = "2002909100", .opis = "tomatoes"},
        {.tarifa = "4819100090", .opis = "boxes", .y2022 = 1},
        {.tarifa = "4819100090", .opis = "boxes 2", .y2022 = 0},
        {.tarifa = "5806100000", .opis = "ribbon a", .em = "m"},
        {.tarifa = "5806100000", .opis = "ribbon b", .em = "kg", .y2022 = 3},
        {.tarifa = "5806100000", .opis = "ribbon c", .y2022 = std::nullopt},
        {.tarifa = "7007198000", .opis = "glass \\n not a newline"},
        {.tarifa = "7318155800", .opis = "screws", .ddv = std::nullopt},
        {.tarifa = "7318155810", .opis = "screws, present", .y2022 = 3},
        {.tarifa = "8415200090", .opis = "own new code"},
        {.tarifa = "8415109000", .opis = "\xC3\xA9t\xC3\xA9", .y2022 = std::nullopt},
        {.tarifa = "8504409000", .opis = "transformers"},
        {.tarifa = "8536501900", .opis = "switches", .stapka = "2", .y2022 = 1},
        {.tarifa = "9612101000", .opis = "ribbons"},
        {.tarifa = "4205009000", .opis = "leather goods", .em = std::nullopt},
        {.tarifa = "4205009010", .opis = "leather goods, present", .y2022 = std::nullopt},
        {.tarifa = "6406905000", .opis = "shoes", .y2022 = 3},
        {.tarifa = "2807000000", .opis = "acid", .stapka = "1"},  // codes of the second table
        {.tarifa = "2807000000", .opis = "acid", .stapka = "2", .y2022 = 3},
        {.tarifa = "2807000000", .opis = "acid", .stapka = "3", .y2022 = std::nullopt},
        {.tarifa = "4016100000", .opis = "rubber"},
        {.tarifa = "5407520000", .opis = "fabric", .y2022 = 1},
        {.tarifa = "0201100000", .opis = "beef"},  // left alone
        {.tarifa = "0201100000", .opis = "beef", .y2022 = 3},
        {.tarifa = "8471300000", .opis = "laptops", .y2022 = std::nullopt},
        {.tarifa = "9403600000", .opis = "furniture"},
    };
}

void buildFixture() {
    testing_support::dropTariffDatabases();
    makeTariffDatabase("baza", bazaRows());
    makeTariffDatabase("baza1", baza1Rows());
}

struct Outcome {
    std::optional<std::string> failure;
    bool closeRequested = false;
};

// One press on a fresh window, as a new start of the tool. Unlike press_fixture::press it
// reads nothing from the server's log: the sweep runs hundreds of presses.
Outcome pressOnce(const std::string& host) {
    Outcome outcome;
    updater::TForm1 form(testing_support::serverPassword());
    form.show();
    form.Edit1->setText(QString::fromStdString(host));
    ui::Application()->SetFailureDisplay(
        [&](const QString& text, const QString&) { outcome.failure = text.toStdString(); });
    ui::Application()->Dispatch([&] { form.Button2->Click(); });
    ui::Application()->SetFailureDisplay(nullptr);
    outcome.closeRequested = form.CloseRequested();
    return outcome;
}

struct DatabaseState {
    std::vector<SqlRow> tarifi;
    std::vector<std::string> workTables;
    bool operator==(const DatabaseState&) const = default;
};

DatabaseState stateOf(const std::string& database) { return {tariffContent(database), workTables(database)}; }

// The statement a request carries, by the stored statement it comes from; the lookups q2
// and q3 share one text.
std::string statementName(const FaultProxy::Statement& s) {
    if (s.command == 0x02) return "switch";
    struct Known {
        std::string text;  // whole, or up to the first parameter
        std::string name;
        bool whole;
    };
    static const std::vector<Known> known = [] {
        std::vector<Known> k;
        for (const char* name : {"qBaza1", "s1", "s2", "s3", "s4", "drop", "drop1", "CreateTarifi", "InsertTarifi",
                                 "CreateTarifi2", "InsertTarifi2", "q1", "q4", "c1"})
            k.push_back({storedText(name), name, true});
        for (const char* name : {"q2", "c3", "c", "c5", "c4"}) {
            const std::string text = storedText(name);
            k.push_back({text.substr(0, text.find(':')), name == std::string("q2") ? "q2/q3" : name, false});
        }
        return k;
    }();
    for (const Known& k : known)
        if (k.whole ? s.argument == k.text : s.argument.compare(0, k.text.size(), k.text) == 0) return k.name;
    return "?";
}

// "baza c3": the statement and the database it runs in (the switch runs in baza).
std::vector<std::string> describe(const std::vector<FaultProxy::Statement>& statements) {
    std::vector<std::string> r;
    bool inBaza1 = false;
    for (const auto& s : statements) {
        r.push_back(std::string(inBaza1 ? "baza1 " : "baza ") + statementName(s));
        if (s.command == 0x02) inBaza1 = true;
    }
    return r;
}

// One proxy per process and the uninterrupted press through it.
struct Reference {
    std::unique_ptr<FaultProxy> proxy;
    std::vector<std::string> statements;  // described, of the uninterrupted press
    DatabaseState baza, baza1;
};

const Reference& reference() {
    static const Reference r = [] {
        Reference ref;
        ref.proxy = std::make_unique<FaultProxy>(testing_support::serverHost());
        buildFixture();
        ref.proxy->disarm();
        const Outcome o = pressOnce(ref.proxy->host());
        if (o.failure) throw std::runtime_error("the uninterrupted press failed: " + *o.failure);
        ref.statements = describe(ref.proxy->statements());
        ref.baza = stateOf("baza");
        ref.baza1 = stateOf("baza1");
        return ref;
    }();
    return r;
}

TEST(ResumeDev, DumpSequence) {
    const Reference& ref = reference();
    for (size_t i = 0; i < ref.statements.size(); ++i) std::printf("%4zu %s\n", i + 1, ref.statements[i].c_str());
}

}  // namespace
