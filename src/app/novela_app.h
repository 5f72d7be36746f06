// The application object: process set-up, and the one place where failures are reported.
#pragma once

#include <wx/app.h>

class NovelaReaderApp : public wxApp
{
public:
    bool OnInit() override;
    int OnExit() override;
    bool OnExceptionInMainLoop() override;

protected:
    // Everything the process needs before the first window exists.
    void prepare_process();
};
