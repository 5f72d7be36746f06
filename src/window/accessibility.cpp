#include "accessibility.h"

#include <wx/dialog.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

namespace accessibility {

namespace {

#ifdef __WXGTK__
// A multi-line wxTextCtrl's handle is the scrolled window around the text view that holds the
// text; the view is what assistive tools focus and read.
GtkWidget* text_holder(wxWindow* control)
{
    auto* widget = static_cast<GtkWidget*>(control->GetHandle());
    if (GTK_IS_SCROLLED_WINDOW(widget))
        return gtk_bin_get_child(GTK_BIN(widget));
    return widget;
}
#endif

}  // namespace

void name_control([[maybe_unused]] wxWindow* control, [[maybe_unused]] const wxString& name)
{
#ifdef __WXGTK__
    atk_object_set_name(gtk_widget_get_accessible(text_holder(control)), name.utf8_str());
#endif
}

dialog_roles::dialog_roles()
{
    wxEvtHandler::AddFilter(this);
}

dialog_roles::~dialog_roles()
{
    wxEvtHandler::RemoveFilter(this);
}

int dialog_roles::FilterEvent(wxEvent& event)
{
#ifdef __WXGTK__
    // Sent when GTK realizes the window, before it is mapped and announced.
    if (event.GetEventType() == wxEVT_CREATE) {
        if (auto* dialog = dynamic_cast<wxDialog*>(event.GetEventObject()))
            atk_object_set_role(
                gtk_widget_get_accessible(static_cast<GtkWidget*>(dialog->GetHandle())),
                ATK_ROLE_DIALOG);
    }
#endif
    return Event_Skip;
}

}  // namespace accessibility
