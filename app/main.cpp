// The one application object; the layer's entry point runs it.

#include "app/split_app.h"

namespace
{
CSplitApp theApp;
}
