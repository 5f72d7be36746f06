// What assistive tools read from the window beyond what wx tells them on its own.
#pragma once

#include <wx/eventfilter.h>
#include <wx/window.h>

namespace accessibility {

// Gives a control the accessible name that its label shows: screen readers follow the label
// relation, but tools that read names alone would get an empty one.
void name_control(wxWindow* control, const wxString& name);

// wx builds its dialogs on plain GTK windows, which assistive tools are told are frames; while
// this lives, every wx dialog says it is a dialog.
class dialog_roles : public wxEventFilter
{
public:
    dialog_roles();
    ~dialog_roles() override;
    dialog_roles(const dialog_roles&) = delete;
    dialog_roles& operator=(const dialog_roles&) = delete;

    int FilterEvent(wxEvent& event) override;
};

}  // namespace accessibility
