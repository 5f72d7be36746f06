// Every room's offer, for tests, fuzz targets and the benchmark: how an address is built, how a
// body becomes text, how a search's pages are fetched and the small text helpers. The program
// itself needs only summary_pages.h.
#pragma once

#include "address.h"
#include "fetching.h"
#include "reading.h"
#include "text.h"
