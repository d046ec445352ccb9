#include <cstdio>

#include "ui/application.h"
#include "updater/main_window.h"
#include "updater/password_setting.h"

int main(int argc, char** argv) {
    (void)argc;
    // Qt aborts the process when it finds no window system; a plain line and code 1 instead.
    ui::WindowSystemCheck windowSystem;
    if (!windowSystem.Problem().empty()) {
        std::fprintf(stderr, "tarifa2022: %s\n", windowSystem.Problem().c_str());
        return 1;
    }
    // The tool takes no command-line option, Qt's own included.
    int toolkitArgc = 1;
    ui::TApplication application(toolkitArgc, argv);
    windowSystem.Release();
    // The configuration folder is named after the tool, whatever the executable is called.
    application.setApplicationName("tarifa2022");
    updater::TForm1 form(updater::readPasswordSetting());
    form.MyConnection1->ServerPublicKey(updater::readServerKeySetting());
    return application.Run(form);
}
