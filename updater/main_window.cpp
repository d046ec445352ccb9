/*
 * Runs the 2022 tariff update on baza and then, where that schema exists, on baza1, from the
 * window's button handlers. The constructor turns the stored description into a connection,
 * statements bound to it and controls, then hooks up the handlers. Button2Click starts the chain:
 * it probes, calls UpdateProcedure for baza and clicks Button1 from code for baza1.
 * UpdateProcedure ends by clicking Button3, which reads the first work table again, so its callers
 * drop the work tables only after it returns.
 */
#include "updater/main_window.h"

#include <stdexcept>

#include "db/statement_text.h"
#include "updater/stored_description.h"

namespace updater {

TForm1* Form1 = nullptr;

namespace {

// Positions of UTF-8 characters, so that a piece never splits one.
std::vector<size_t> characterStarts(const std::string& text) {
    std::vector<size_t> starts;
    // A byte of the form 10xxxxxx continues a character and is skipped, so a two-byte Cyrillic
    // letter adds one start.
    for (size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    return starts;
}

}  // namespace

// For "01012", piece (1, 4) is "0101", piece (5, 2) is cut short to "2", and piece (7, 2) starts
// past the end and is empty.
std::string codePiece(const std::string& code, size_t first, size_t count) {
    const auto starts = characterStarts(code);
    if (first < 1 || first > starts.size()) return {};
    const size_t begin = starts[first - 1];
    const size_t last = first - 1 + count;
    const size_t end = last < starts.size() ? starts[last] : code.size();
    return code.substr(begin, end - begin);
}

// The last count characters, or the whole text when it has no more than that.
std::string codeTail(const std::string& code, size_t count) {
    const auto starts = characterStarts(code);
    if (starts.size() <= count) return code;
    return code.substr(starts[starts.size() - count]);
}

TForm1::TForm1(const std::string& password) : ui::TForm(storedDescription().form) {
    const StoredDescription& d = storedDescription();

    connection_ = std::make_unique<db::TMyConnection>();
    MyConnection1 = connection_.get();
    MyConnection1->Server(d.connection.server);
    MyConnection1->Port(d.connection.port);
    MyConnection1->Username(d.connection.username);
    MyConnection1->Password(password);
    MyConnection1->Database(d.connection.database);
    MyConnection1->LoginPrompt(d.connection.loginPrompt);
    MyConnection1->ConnectionTimeout(d.connection.connectionTimeout);

    for (const StatementDescription& s : d.statements) {
        std::unique_ptr<db::TMyStatement> statement;
        if (s.kind == StatementKind::Query) {
            auto q = std::make_unique<db::TMyQuery>(MyConnection1, s.name);
            q->FetchAll(s.fetchAll);
            q->CachedUpdates(s.cachedUpdates);
            statement = std::move(q);
        } else {
            statement = std::make_unique<db::TMyCommand>(MyConnection1, s.name);
        }
        statement->SQL(s.lines);
        statement->ParamNames(s.params);
        statements_.push_back(std::move(statement));
    }

    // Lookups work only once statements_ is filled. The pointers are borrowed and stay valid while
    // statements_ holds the objects.
    c = command("c");
    s1 = query("s1");
    c1 = command("c1");
    CreateTarifi = command("CreateTarifi");
    InsertTarifi = command("InsertTarifi");
    bar = new ui::TProgressBar(this, d.control("bar"));
    drop = command("drop");
    s2 = query("s2");
    Button1 = new ui::TButton(this, d.control("Button1"));
    Button2 = new ui::TButton(this, d.control("Button2"));
    Label1 = new ui::TLabel(this, d.control("Label1"));
    qBaza1 = query("qBaza1");
    q1 = query("q1");
    q2 = query("q2");
    c3 = command("c3");
    q3 = query("q3");
    Button3 = new ui::TButton(this, d.control("Button3"));
    c4 = command("c4");
    CreateTarifi2 = command("CreateTarifi2");
    InsertTarifi2 = command("InsertTarifi2");
    q4 = query("q4");
    c5 = command("c5");
    drop1 = command("drop1");
    Edit1 = new ui::TEdit(this, d.control("Edit1"));
    s3 = query("s3");
    s4 = query("s4");

    OnActivate([this] { FormActivate(); });
    Button1->OnClick([this] { Button1Click(); });
    Button2->OnClick([this] { Button2Click(); });
    Button3->OnClick([this] { Button3Click(); });

    Form1 = this;
}

TForm1::~TForm1() {
    // Cleared only while it still points here, so a pointer since set to another form survives.
    if (Form1 == this) Form1 = nullptr;
    statements_.clear();
    connection_.reset();
}

// An unknown name throws logic_error; the name of a command throws bad_cast from the reference
// cast.
db::TMyQuery* TForm1::query(const std::string& name) {
    for (auto& s : statements_)
        if (s->Name() == name) return &dynamic_cast<db::TMyQuery&>(*s);
    throw std::logic_error("no query " + name);
}

db::TMyCommand* TForm1::command(const std::string& name) {
    for (auto& s : statements_)
        if (s->Name() == name) return &dynamic_cast<db::TMyCommand&>(*s);
    throw std::logic_error("no command " + name);
}

void TForm1::FormActivate() {}

void TForm1::Button2Click() {
    MyConnection1->Server(Edit1->Text());
    MyConnection1->Connected(true);
    qBaza1->Open();
    // The label doubles as state: "2" means baza1 exists, and the text is read back below to
    // decide whether to go on.
    if (qBaza1->RecordCount() > 0)
        Label1->Caption("2");
    else
        Label1->Caption("1");
    Button2->Enabled(false);
    bar->Position(0);
    s1->Close();
    s1->Open();
    // No y2022_1 column means a full run. With the column, only a complete leftover work table
    // leads to a resume; otherwise baza counts as done and is left alone.
    if (s1->RecordCount() == 0) {
        UpdateProcedure(false);
    } else {
        s3->Close();
        s3->Open();
        if (s3->RecordCount() > 0) UpdateProcedure(true);
    }
    // Must follow the s3 probe, which looks for the very table dropped here.
    drop->Execute();
    drop1->Execute();
    if (Label1->Caption() != "2") {
        Close();
        return;
    }
    s2->Close();
    s2->Open();
    // The column without a complete work table means baza1 is already done. Close returns at once,
    // so the return is what keeps Button1 from running.
    if (s2->RecordCount() > 0) {
        s4->Close();
        s4->Open();
        if (s4->RecordCount() == 0) {
            Close();
            return;
        }
    }
    // Past the check above, an existing column implies a resumable table; without the column the
    // run starts afresh.
    resumeBaza1_ = s2->RecordCount() > 0;
    Button1->Click();
}

void TForm1::Button1Click() {
    // The update statements name no schema, so switching the database points the same objects at
    // baza1.
    MyConnection1->Database("baza1");
    MyConnection1->Connected(true);
    bar->Position(0);
    UpdateProcedure(resumeBaza1_);
    drop->Execute();
    drop1->Execute();
    Close();
}

void TForm1::UpdateProcedure(bool resume) {
    if (!resume) {
        // Work tables left by a run that stopped before y2022_1 was added would block it.
        drop->Execute();
        drop1->Execute();
        CreateTarifi->Execute();
        InsertTarifi->Execute();
    }
    // The column is added only after the first work table is filled and read. A run stopped
    // earlier therefore leaves no y2022_1 and starts over, while one stopped later can resume;
    // adding the column twice would fail.
    q1->Close();
    q1->Open();
    bar->Max(static_cast<int>(q1->RecordCount()));
    if (!resume) c1->Execute();

    // First walk: flag a new code that is present, or copy its old code's first row.
    while (!q1->Eof()) {
        // A code inserted by an earlier pass is found here and only flagged, which keeps a
        // repeated walk from inserting it twice.
        q2->Close();
        q2->Param(0) = q1->FieldByName("ct22_2");
        q2->Open();
        if (q2->RecordCount() > 0) {
            c3->Param(0) = q1->FieldByName("ct22_2");
            c3->Execute();
        } else {
            // When the old code is absent too, nothing is written for this row.
            q3->Close();
            q3->Param(0) = q1->FieldByName("ct22_1");
            q3->Open();
            if (q3->RecordCount() > 0) {
                // "0101210010" is stored as 0101, 21, 00 and 10. An eight-character code repeats
                // its last pair: "01012100" gives 0101, 21, 00 and 00.
                const std::string code = db::valueText(q1->FieldByName("ct22_2"));
                c->Param(0) = codePiece(code, 1, 4);
                c->Param(1) = codePiece(code, 5, 2);
                c->Param(2) = codePiece(code, 7, 2);
                c->Param(3) = codeTail(code, 2);
                c->Param(4) = q3->FieldByName("opis");
                c->Param(5) = q1->FieldByName("cs");
                c->Param(6) = q3->FieldByName("em");
                c->Param(7) = q1->FieldByName("ct22_2");
                c->Param(8) = q3->FieldByName("ddv");
                c->Execute();
            }
        }
        q1->Next();
        bar->Position(bar->Position() + 1);
    }

    // A full run dropped this table at its start; a resumed one may still have it, and the plain
    // CREATE TABLE would then fail.
    if (resume) drop1->Execute();
    CreateTarifi2->Execute();
    InsertTarifi2->Execute();
    q4->Close();
    q4->Open();

    // Second walk: the 2022 rate on every row of a listed code.
    while (!q4->Eof()) {
        q2->Close();
        q2->Param(0) = q4->FieldByName("ct");
        q2->Open();
        // Rows inserted by the first walk are matched as well, so their rate is set again from the
        // second table.
        if (q2->RecordCount() > 0) {
            c5->Param(0) = q4->FieldByName("cs");
            c5->Param(1) = q4->FieldByName("ct");
            c5->Execute();
        }
        q4->Next();
    }

    Button3->Click();
}

void TForm1::Button3Click() {
    // The first walk left q1 at its end; reopening it allows a second pass over the old codes.
    q1->Close();
    q1->Open();
    q1->First();
    while (!q1->Eof()) {
        // c4 changes only rows whose y2022 is 0, so the copies inserted with y2022=1 keep their
        // mark.
        c4->Param(0) = q1->FieldByName("ct22_1");
        c4->Execute();
        q1->Next();
    }
}

}  // namespace updater
