#include "novela_app.h"

#include "main_window.h"
#include "summary_pages.h"

#include <curl/curl.h>
#include <wx/log.h>

#include <iostream>
#include <stdexcept>

void NovelaReaderApp::prepare_process()
{
    // GTK has threads running already; this libcurl's global init is thread-safe.
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        throw std::runtime_error("não foi possível iniciar a libcurl");
    summaries::keep_freed_memory_for_next_pages();
    // wx's own messages would open an error box; they belong on stderr with the rest.
    delete wxLog::SetActiveTarget(new wxLogStderr);
}

bool NovelaReaderApp::OnInit()
{
    prepare_process();
    new NovelaReader();  // owned by wx: it shows itself and lives until it is closed
    return true;
}

int NovelaReaderApp::OnExit()
{
    curl_global_cleanup();
    return wxApp::OnExit();
}

bool NovelaReaderApp::OnExceptionInMainLoop()
{
    try {
        throw;
    } catch (const std::exception& failure) {
        std::cerr << "erro: " << failure.what() << '\n' << std::flush;
    } catch (...) {
        std::cerr << "erro desconhecido\n" << std::flush;
    }
    return true;  // the window stays open
}
