// Fetching the summary pages of one search over HTTPS with libcurl's multi interface.
#include "address.h"
#include "fetching.h"
#include "learned_addresses.h"
#include "page_request.h"
#include "page_urls.h"

#include <array>
#include <exception>
#include <functional>
#include <iostream>
#include <optional>
#include <stdexcept>

namespace summaries {

namespace {

// One line on stdout, written as UTF-8 and flushed so it arrives whole even through a pipe.
void write_diagnostic(std::string_view label, std::string_view value)
{
    std::cout << label << ' ' << value << '\n' << std::flush;
}

using multi_handle = std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)>;
using share_handle = std::unique_ptr<CURLSH, decltype(&curl_share_cleanup)>;

template <typename Handle, typename Cleanup>
std::unique_ptr<Handle, Cleanup> checked(Handle* handle, Cleanup cleanup)
{
    if (!handle)
        throw std::runtime_error("não foi possível iniciar o cliente HTTPS");
    return std::unique_ptr<Handle, Cleanup>(handle, cleanup);
}

void check(CURLMcode code)
{
    if (code != CURLM_OK)
        throw std::runtime_error(std::string("falha no cliente HTTPS: ") +
                                 curl_multi_strerror(code));
}

}  // namespace

struct page_session::state
{
    explicit state(site_settings settings) : site(std::move(settings))
    {
        // A read that starts as its body arrives gets what the search has left at that moment.
        reading.limits = [this] { return budget.limits_for(site.read); };
        for (page_request& request : requests)
            request.reading = &reading;
        // Only a reconnection needs the TLS session, and it may come on either handle.
        if (curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) !=
            CURLSHE_OK)
            throw std::runtime_error("não foi possível iniciar o cliente HTTPS");
    }

    ~state() { cancel_early_request(); }

    state(const state&) = delete;
    state& operator=(const state&) = delete;

    site_settings site;
    // Declared before the requests: libcurl wants the easy handles gone first.
    share_handle share = checked(curl_share_init(), &curl_share_cleanup);
    multi_handle multi = checked(curl_multi_init(), &curl_multi_cleanup);
    read_memory reading;  // every page's parse, in turn; outlives the reads that hold it
    // Two, so that page n's body and libcurl's record of it stay while page n - 1 travels.
    std::array<page_request, 2> requests;
    page_request* early = nullptr;  // in flight for the page the next call is expected to ask for
    page_request* last = nullptr;
    learned_addresses learned;
    search_budget budget{site.search_cpu_time};

    page_request& other_than(const page_request* busy)
    {
        return busy == &requests[0] ? requests[1] : requests[0];
    }

    // Queues the request, at the page's learned form when allowed and known; it leaves at the
    // next drive.
    void send(page_request& request, const std::string& address, std::int64_t page_number,
              bool learned_form_allowed)
    {
        const std::optional<std::string> form =
            learned_form_allowed ? learned.form_of(address, page_number) : std::nullopt;
        request.prepare(site, share.get(), address, form.value_or(address), form.has_value(),
                        form ? learned.redirects_left() : max_redirects);
        check(curl_multi_add_handle(multi.get(), request.handle.get()));
        request.in_multi = true;
    }

    void remove(page_request& request)
    {
        if (request.in_multi)
            curl_multi_remove_handle(multi.get(), request.handle.get());
        request.in_multi = false;
    }

    // Removing a request cut short makes libcurl close its HTTP/1.1 connection (a half-read
    // answer cannot be reused) or reset its HTTP/2 stream, so no later request inherits it. It
    // waits for nothing: a connection still in its handshake is simply closed.
    void cancel_early_request()
    {
        if (early) {
            remove(*early);
            early->drop_read();
        }
        early = nullptr;
    }

    void collect_finished()
    {
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            for (page_request& request : requests)
                if (request.handle.get() == message->easy_handle) {
                    request.finished = true;
                    request.result = message->data.result;
                    remove(request);
                }
        }
    }

    // Does what libcurl can do without waiting: connects, handshakes, writes and reads only as
    // far as the sockets allow at once.
    void step()
    {
        int running = 0;
        check(curl_multi_perform(multi.get(), &running));
        collect_finished();
    }

    // Runs libcurl's transfers until `done`; libcurl's own time limits end every wait. Before
    // each wait, the reads catch up with the pieces their bodies were given last.
    void drive_until(const std::function<bool()>& done)
    {
        while (!done()) {
            step();
            if (done())
                return;
            for (page_request& request : requests)
                if (request.in_multi)
                    request.catch_up_read();
            check(curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr));
        }
    }

    // The request for the page at `address`: the one sent early if it was for this page,
    // otherwise a new one.
    page_request& request_for(const std::string& address, std::int64_t page_number)
    {
        if (early && early->address == address) {
            page_request& taken = *early;
            early = nullptr;
            return taken;
        }
        cancel_early_request();
        page_request& request = other_than(last);
        send(request, address, page_number, true);
        return request;
    }

    void finish(page_request& request)
    {
        drive_until([&request] { return request.finished || request.failure; });
    }

    // The whole answer for the page at `address`, as a request for that address would get it.
    // A time limit reached at the learned form is a miss like any other: the form may stall where
    // the address as built answers at once.
    page_request& answer_for(const std::string& address, std::int64_t page_number)
    {
        page_request& request = request_for(address, page_number);
        finish(request);
        if (request.learned_form && !answered_page(request, page_number)) {
            learned.missed();
            send(request, address, page_number, false);
            finish(request);
        }
        request.throw_failure();
        learned.learn_from(request, page_number);
        return request;
    }

    // Sends the request for the next lower page now, so that it travels while this page is
    // parsed: as far as libcurl gets without waiting, so that reading this page never waits for
    // a connection, a handshake or a send. Any failure waits for that page's own call, where a
    // sequential fetch would meet it.
    void send_early(const page_request& current, const std::string& address,
                    std::int64_t page_number)
    {
        page_request& request = other_than(&current);
        early = &request;
        try {
            send(request, address, page_number, true);
        } catch (...) {
            request.failure = std::current_exception();
        }
        move_early_request_on();
    }

    // Lets the early request go on as far as it can without waiting.
    void move_early_request_on()
    {
        if (!early || early->failure || early->finished)
            return;
        try {
            step();
        } catch (...) {
            remove(*early);
            early->failure = std::current_exception();
        }
    }
};

page_session::page_session(site_settings site) : impl(std::make_unique<state>(std::move(site))) {}

page_session::~page_session() = default;

CURL* page_session_access::last_transfer(const page_session& pages)
{
    return pages.impl->last ? pages.impl->last->handle.get() : nullptr;
}

wxString page_session::get_results(const wxString& search_query, std::int64_t page_number)
{
    const search_budget::counted_call counted(impl->budget);
    const std::string address = page_address(impl->site.base_url, search_query, page_number);
    write_diagnostic("URL final:", address);
    page_request& current = impl->answer_for(address, page_number);
    impl->last = &current;

    if (const long status = current.status(); status != 200) {
        current.drop_read();
        write_diagnostic("Erro durante a solicitação HTTP:", std::to_string(status));
        return wxString();
    }
    // Judged like a missing page, silently: the status was 200, as for a page with too few
    // paragraphs.
    if (page_number > 1 && !names_page(current.info_text(CURLINFO_EFFECTIVE_URL), page_number)) {
        current.drop_read();
        return wxString();
    }

    // A read that failed as the body arrived ends the search: no page comes next.
    if (const std::int64_t next = next_page(page_number); next >= 1 && !current.read_failure)
        impl->send_early(current, page_address(impl->site.base_url, search_query, next), next);
    try {
        wxString text = impl->budget.read(
            impl->site.read, [&](const read_limits& limits) { return current.text(limits); });
        current.body = std::string();
        if (text.empty())
            impl->cancel_early_request();  // the run stops here
        else
            impl->move_early_request_on();
        return text;
    } catch (...) {
        impl->cancel_early_request();
        throw;
    }
}

}  // namespace summaries
