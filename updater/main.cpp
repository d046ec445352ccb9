#include "ui/application.h"
#include "updater/main_window.h"
#include "updater/password_setting.h"

int main(int argc, char** argv) {
    ui::TApplication application(argc, argv);
    updater::TForm1 form(updater::readPasswordSetting());
    return application.Run(form);
}
