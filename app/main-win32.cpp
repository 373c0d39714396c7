#include "app/run.h"

// The environment is not read.
int wmain(int argc, wchar_t** argv) {
  return app::RunTool(app::PlatformStartUp(), app::ArgumentsOf(argc, argv));
}
