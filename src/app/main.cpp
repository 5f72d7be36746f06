#include "novela_app.h"
#include "standard_streams.h"

#include <cstdlib>
#include <exception>
#include <iostream>

wxIMPLEMENT_APP_NO_MAIN(NovelaReaderApp);

int main(int argc, char** argv)
{
    try {
        // First of all: wx's display connection must not become our stdout or stderr.
        standard_streams::make_safe();
    } catch (const std::exception& failure) {
        std::cerr << "erro: " << failure.what() << '\n' << std::flush;
        return EXIT_FAILURE;
    }
    return wxEntry(argc, argv);
}
