/*
 * Builds the window, control, connection and statement data from which TForm1 constructs itself.
 * Small helpers fill in the shared defaults, build assembles everything once, and
 * storedDescription hands out that single object. Names are the link to the code: the form finds
 * controls and statements by them, and a name that is missing here makes its constructor throw.
 */
#include "updater/stored_description.h"

#include <stdexcept>

#include "updater/builtin_rows.h"

namespace updater {
namespace {

ui::FontSettings windowFont() {
    return {.family = "MS Sans Serif", .points = 8, .bold = false, .color = "clWindowText",
            .charset = "DEFAULT_CHARSET"};
}

// tabStop, enabled and ownFont keep their defaults of true, true and false, so callers change them
// afterwards where a control differs.
ui::ControlSettings control(std::string name, ui::ControlKind kind, int left, int top, int width,
                            int height, std::string caption, bool visible, int tabOrder) {
    ui::ControlSettings c;
    c.name = std::move(name);
    c.kind = kind;
    c.left = left;
    c.top = top;
    c.width = width;
    c.height = height;
    c.caption = std::move(caption);
    c.visible = visible;
    c.tabOrder = tabOrder;
    c.font = windowFont();
    return c;
}

// Queries built here always fetch all rows; the walks and probes rely on RecordCount right after
// Open.
StatementDescription query(std::string name, std::vector<std::string> lines,
                           std::vector<std::string> params = {}, bool cachedUpdates = false) {
    return {std::move(name), StatementKind::Query, std::move(lines), std::move(params), true, cachedUpdates};
}

StatementDescription command(std::string name, std::vector<std::string> lines,
                             std::vector<std::string> params = {}) {
    return {std::move(name), StatementKind::Command, std::move(lines), std::move(params), false, false};
}

// A row only when `database` holds the first work table as the tool leaves it complete: a
// MyISAM table (whose row count the server keeps exact) with the columns of CreateTarifi, in
// their order, and the 172 rows of InsertTarifi. One statement, asked before the resume.
StatementDescription leftOverFirstTable(std::string name, const std::string& database) {
    // Used in both the outer query and the subquery, so the table and its columns are looked up
    // under the same schema and name.
    const std::string table = "table_schema='" + database + "' AND table_name='tarifa2022_1'";
    // The column list has to match CreateTarifi literally: `ct22_1` varchar(10) NULL becomes
    // "ct22_1 varchar(10) YES", joined to the next by a comma. The row count comes from
    // kSplitRows. If CreateTarifi changes and this text does not, the probe finds nothing and an
    // interrupted run is no longer resumed.
    return query(std::move(name),
                 {"SELECT *", "FROM information_schema.tables",
                  "WHERE " + table + " AND engine='MyISAM' AND table_rows=" + std::to_string(kSplitRows.size()),
                  "AND (SELECT GROUP_CONCAT(column_name, ' ', column_type, ' ', is_nullable ORDER BY ordinal_position)",
                  "FROM information_schema.columns",
                  "WHERE " + table + ")='ct22_1 varchar(10) YES,ct22_2 varchar(10) YES,cs float YES'"});
}

StoredDescription build() {
    StoredDescription d;

    d.form.name = "Form1";
    d.form.caption = "ЦАРИНСКА ТАРИФА 2022";
    d.form.clientWidth = 563;
    d.form.clientHeight = 260;
    d.form.storedLeft = 638;
    d.form.storedTop = 263;
    d.form.pixelsPerInch = 96;
    d.form.borderless = true;
    d.form.alphaBlend = true;
    d.form.alphaBlendValue = 255;
    d.form.font = windowFont();

    using K = ui::ControlKind;
    auto label = control("Label1", K::Label, 456, 8, 32, 13, "Label1", true, -1);
    label.tabStop = false;
    // The maximum is only a starting value; UpdateProcedure replaces it with the number of rows in
    // q1.
    auto bar = control("bar", K::ProgressBar, 24, 48, 513, 17, "", true, 0);
    bar.tabStop = false;
    bar.min = 0;
    bar.max = 6979;
    bar.step = 1;
    bar.position = 0;
    // Hidden, like Button3: their handlers are run by Click from code, which works on a button
    // that is not shown.
    auto button1 = control("Button1", K::Button, 440, 80, 75, 25, "Button1", false, 1);
    auto button2 = control("Button2", K::Button, 224, 8, 97, 25, "ТАРИФА 2022", true, 2);
    // Without ownFont the button would take the window's font and the one set next would have no
    // effect.
    button2.ownFont = true;
    button2.font = {.family = "Tahoma", .points = 10, .bold = true, .color = "clNavy",
                    .charset = "RUSSIAN_CHARSET"};
    auto button3 = control("Button3", K::Button, 336, 8, 75, 25, "Button3", false, 3);
    auto edit = control("Edit1", K::Edit, 24, 88, 121, 21, "", true, 4);
    d.controls = {label, bar, button1, button2, button3, edit};

    // The password is not part of this data; it reaches the connection through the form's
    // constructor. The database is the first one updated, and Button1Click later switches to
    // baza1.
    d.connection = {.name = "MyConnection1", .server = "localhost", .port = 3306, .username = "root",
                    .database = "baza", .loginPrompt = false, .connectionTimeout = 15};

    // Each list holds 173 lines: the INSERT header and 172 rows.
    std::vector<std::string> insertTarifi = insertTarifiLines();
    std::vector<std::string> insertTarifi2 = insertTarifi2Lines();
    // The probes read information_schema and name their schema, so they can ask about baza1 while
    // the connection is on baza. The other statements name bare tables and act on the connection's
    // current database, which lets one set serve both. Parameter lists are positional: in c,
    // Param(5) fills st, the rate, and Param(7) fills tar, the full code. Reordering a list means
    // changing the indexes in UpdateProcedure or Button3Click too.
    d.statements = {
        // probes and drops of the update request
        query("qBaza1", {"SELECT *", "FROM information_schema.schemata", "WHERE schema_name='baza1'"}),
        query("s1", {"SELECT *", "FROM information_schema.columns",
                     "WHERE table_schema='baza' AND table_name='tarifi' AND column_name='y2022_1'"}),
        query("s2", {"SELECT *", "FROM information_schema.columns",
                     "WHERE table_schema='baza1' AND table_name='tarifi' AND column_name='y2022_1'"}),
        // an update interrupted after y2022_1 was added leaves the first work table behind
        leftOverFirstTable("s3", "baza"),
        leftOverFirstTable("s4", "baza1"),
        command("drop", {"drop table if exists tarifa2022_1"}),
        command("drop1", {"drop table if exists tarifa2022_2"}),
        // work tables
        command("CreateTarifi", {"CREATE TABLE `tarifa2022_1` (", "  `ct22_1` varchar(10) NULL,",
                                 "  `ct22_2` varchar(10) NULL,", "  `cs` float",
                                 ") ENGINE=MyISAM CHARACTER SET='cp1251'"}),
        command("InsertTarifi", insertTarifi),
        command("CreateTarifi2", {"CREATE TABLE `tarifa2022_2` (", "  `ct` varchar(10) NULL,", "  `cs` float",
                                  ") ENGINE=MyISAM CHARACTER SET='cp1251'"}),
        command("InsertTarifi2", insertTarifi2),
        query("q1", {"select *", "from tarifa2022_1", "order by ct22_1"}),
        query("q4", {"select *", "from tarifa2022_2", "order by ct"}),
        // the update procedure
        command("c1", {"ALTER TABLE `tarifi`", "  ADD COLUMN `y2022_1` int(1) NOT NULL"}),
        query("q2", {"select *", "from tarifi", "where tarifa=:tar"}, {"tar"}, true),
        command("c3", {"update tarifi", "set y2022_1=1", "where tarifa=:tar"}, {"tar"}),
        query("q3", {"select *", "from tarifi", "where tarifa=:tar"}, {"tar"}, true),
        command("c", {"insert into tarifi",
                      "(tar1, tar2, tar3, tar4, opis, stapka, em, tarifa, ddv, y2022, y2022_1)",
                      "values (:t1, :t2, :t3, :t4, :op, :st, :e, :tar, :ddv_, 1, 1)"},
                {"t1", "t2", "t3", "t4", "op", "st", "e", "tar", "ddv_"}),
        command("c5", {"update tarifi", "set stapka=:cstapka", "where tarifa=:tar"}, {"cstapka", "tar"}),
        // the marking run
        command("c4", {"update tarifi", "set y2022=3", "where tarifa=:tar and y2022=0"}, {"tar"}),
    };
    return d;
}

}  // namespace

// Returns a reference into controls, valid as long as the description is unchanged; the first
// match wins.
const ui::ControlSettings& StoredDescription::control(const std::string& name) const {
    for (const auto& c : controls)
        if (c.name == name) return c;
    throw std::out_of_range("no control " + name);
}

const StatementDescription& StoredDescription::statement(const std::string& name) const {
    for (const auto& s : statements)
        if (s.name == name) return s;
    throw std::out_of_range("no statement " + name);
}

// Built on the first call and kept until the program ends, so references taken from it stay valid
// while the form is being constructed and afterwards.
const StoredDescription& storedDescription() {
    static const StoredDescription description = build();
    return description;
}

}  // namespace updater
