#pragma once
// TForm1: the tool's one window. It owns its controls, the connection and the statements,
// all built from the stored description; its handlers are the tool's whole behaviour.

#include <memory>
#include <string>
#include <vector>

#include "db/connection.h"
#include "ui/controls.h"

namespace updater {

class TForm1 : public ui::TForm {
    Q_OBJECT
public:
    // password: the setting supplied to the tool; used for the login only.
    explicit TForm1(const std::string& password);
    ~TForm1() override;

    // Component references, in declaration order.
    db::TMyConnection* MyConnection1;
    db::TMyCommand* c;
    db::TMyQuery* s1;
    db::TMyCommand* c1;
    db::TMyCommand* CreateTarifi;
    db::TMyCommand* InsertTarifi;
    ui::TProgressBar* bar;
    db::TMyCommand* drop;
    db::TMyQuery* s2;
    ui::TButton* Button1;
    ui::TButton* Button2;
    ui::TLabel* Label1;
    db::TMyQuery* qBaza1;
    db::TMyQuery* q1;
    db::TMyQuery* q2;
    db::TMyCommand* c3;
    db::TMyQuery* q3;
    ui::TButton* Button3;
    db::TMyCommand* c4;
    db::TMyCommand* CreateTarifi2;
    db::TMyCommand* InsertTarifi2;
    db::TMyQuery* q4;
    db::TMyCommand* c5;
    db::TMyCommand* drop1;
    ui::TEdit* Edit1;
    // Probes for a first work table that an interrupted update left complete, in baza and in
    // baza1: a row only for the tool's own table with all its rows, the one thing resumed.
    db::TMyQuery* s3;
    db::TMyQuery* s4;

    void FormActivate();
    void Button1Click();  // the second-database run
    void Button2Click();  // the update request
    void Button3Click();  // the marking run

private:
    // resume: the database has y2022_1 and a complete first work table from an interrupted
    // run; the walks are idempotent, so running them again finishes that run.
    void UpdateProcedure(bool resume);
    bool resumeBaza1_ = false;
    db::TMyQuery* query(const std::string& name);
    db::TMyCommand* command(const std::string& name);

    // Statements are destroyed before the connection they are bound to.
    std::unique_ptr<db::TMyConnection> connection_;
    std::vector<std::unique_ptr<db::TMyStatement>> statements_;
};

// The one instance, set while it exists.
extern TForm1* Form1;

// Pieces of a tariff code counted in characters from 1: never past the end of the text.
std::string codePiece(const std::string& code, size_t first, size_t count);
std::string codeTail(const std::string& code, size_t count);

}  // namespace updater
