#include "app/run.h"

// Arguments and environment are not read: the tool has no options.
int wmain(int, wchar_t**, wchar_t**) { return app::RunTool(app::PlatformStartUp()); }
