#include "app/run.h"

// The environment is not read but for the locale variables that name the user's language
// (app/startup-linux.cpp).
int main(int argc, char** argv) {
  return app::RunTool(app::PlatformStartUp(), app::ArgumentsOf(argc, argv));
}
