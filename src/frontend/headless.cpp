// Headless frontend: the monitor is not shown anywhere and time is a virtual
// count of refreshes that moves only when the program waits, so the same key
// script always gives the same run.
//
// The template for a new frontend: copy this file to src/frontend/NAME.cpp,
// make the host show the pictures and type the keys (platform/host.h says
// what each call owes), and give the row its name and summary; then declare
// NAME_frontend() and put it in the table in frontends.cpp, in the order
// `auto` tries it. The build takes every file here; the command line, the
// usage text and `auto` follow from the row.
#include "frontend/frontends.h"

namespace frontend {
namespace {

class Headless final : public pc::Host {
public:
    uint64_t now() override { return clock_; }
    void wait_until(uint64_t n) override {
        if (n > clock_) clock_ = n;
    }
    int poll(pc::KeySink&) override { return 0; }
    bool interactive() const override { return false; }
    void mode_changed(int) override {}
    void show(uint64_t, const pc::Picture&) override {}

private:
    uint64_t clock_ = 0;
};

std::unique_ptr<pc::Host> open_headless(const Settings&, std::string&) { return std::make_unique<Headless>(); }

}  // namespace

const Frontend& headless_frontend() {
    static const Frontend row{
        "headless", "no display, no keyboard; a virtual clock", true, {}, {}, open_headless, [] { return true; }};
    return row;
}

}  // namespace frontend
