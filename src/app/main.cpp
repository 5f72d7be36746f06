#include "novela_app.h"

wxIMPLEMENT_APP(NovelaReaderApp);
