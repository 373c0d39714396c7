#include "app/run.h"

// The environment is not read.
int main(int argc, char** argv) {
  return app::RunTool(app::PlatformStartUp(), app::ArgumentsOf(argc, argv));
}
