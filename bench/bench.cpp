// Cost of the demo's drawing, picture loading and per-frame work, each beside
// a peer doing the same job (Allegro 4 when it was built, and memset/memcpy
// of the same byte counts). Every benchmark runs repeatedly; the table at
// the end gives each pair's ratio of medians, ours / peer, and the target
// where there is one.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "conversions.h"
#include "demo/demo.h"
#include "display/display.h"
#include "fixtures.h"
#include "frontend/frontends.h"
#include "image/pcx.h"
#include "peers.h"
#include "platform/pc.h"
#include "sprite/sprite.h"

namespace {

using namespace spritedemo;
using bench::centred;

void consume() {
    benchmark::DoNotOptimize(virtuel);
    benchmark::ClobberMemory();
}

// A sprite record over its own copy of the fixture's pixels.
struct Sprite {
    explicit Sprite(int n) : pixels(bench::sprite_pixels(n)) {
        sprite.graphics = pixels.data();
        sprite.x = static_cast<int16_t>(n);
        sprite.y = static_cast<int16_t>(n);
    }
    std::vector<unsigned char> pixels;
    tsprite sprite;
};

// Back-buffer bytes an n x n sprite centred on (160, 100) covers.
long visible_bytes(int n) {
    const int top = std::max(0, centred(n, 100)), bottom = std::min(200, centred(n, 100) + n);
    return static_cast<long>(n) * (bottom - top);
}

unsigned char g_source[kScreenBytes];
unsigned char g_target[kScreenBytes];

// The machine on the headless host, in mode 13h, text drawn on the screen.
void start_machine() {
    static std::unique_ptr<pc::Host> host;
    if (!host) {
        std::string error;
        host = frontend::find("headless")->open({}, error);
        if (!host) {
            std::fprintf(stderr, "spritedemo_bench: no headless host: %s\n", error.c_str());
            std::exit(1);
        }
    }
    pc::MachineConfig config;
    config.console = true;
    pc::machine().start(*host, std::move(config));
    setmode(0x13);
}

// Registers a sprite benchmark twice: as `name` with the fast paths, and as
// `name/rules` with the rules alone.
template <typename Body>
void both_paths(bench::Benchmarks& into, const std::string& name, Body body) {
    into[name] = body;
    into[name + "/rules"] = [body](benchmark::State& state) {
        set_sprite_path(SpritePath::rules);
        body(state);
        set_sprite_path(SpritePath::fast);
    };
}

void add_ours(bench::Benchmarks& into) {
    for (int n : bench::kSizes) {
        const std::string size = "/" + std::to_string(n);
        const int16_t x = static_cast<int16_t>(centred(n, 160)), y = static_cast<int16_t>(centred(n, 100));
        both_paths(into, "putsprite" + size, [=](benchmark::State& state) {
            Sprite s(n);
            for (auto _ : state) {
                putsprite(x, y, &s.sprite);
                consume();
            }
        });
        both_paths(into, "putspriteT" + size, [=](benchmark::State& state) {
            Sprite s(n);
            for (auto _ : state) {
                putspriteT(x, y, &s.sprite);
                consume();
            }
        });
        for (float factor : {0.1f, 2.0f}) {
            const std::string name = "putspriteE/" + std::string(factor < 1 ? "0.1" : "2") + size;
            both_paths(into, name, [=](benchmark::State& state) {
                Sprite s(n);
                for (auto _ : state) {
                    putspriteE(160, 100, factor, &s.sprite);
                    consume();
                }
            });
        }
        const std::pair<const char*, float> angles[] = {
            {"0", 0.0f}, {"pi_2", static_cast<float>(3.141592653589793 / 2)}, {"0.7", 0.7f}};
        for (auto [label, angle] : angles)
            both_paths(into, "putspriteR/" + std::string(label) + size, [=](benchmark::State& state) {
                Sprite s(n);
                for (auto _ : state) {
                    putspriteR(x, y, angle, &s.sprite);
                    consume();
                }
            });
        // All 256 angles of the animation per iteration.
        both_paths(into, "putspriteR/driver" + size, [=](benchmark::State& state) {
            Sprite s(n);
            const std::vector<float>& a = bench::driver_angles();
            for (auto _ : state) {
                for (float angle : a) putspriteR(x, y, angle, &s.sprite);
                consume();
            }
        });
        const long bytes = visible_bytes(n);
        into["memcpy" + size] = [=](benchmark::State& state) {
            for (auto _ : state) {
                std::memcpy(g_target, g_source, static_cast<size_t>(bytes));
                benchmark::DoNotOptimize(g_target);
                benchmark::ClobberMemory();
            }
        };
    }

    for (const bench::Picture& p : bench::pictures()) {
        const uint32_t bytes = static_cast<uint32_t>(p.width * p.height);
        into["decode_rle/" + p.name] = [&p, bytes](benchmark::State& state) {
            std::vector<unsigned char> image(bytes);
            for (auto _ : state) {
                RleState etat;
                decode_rle(etat, p.file.data() + 128, p.file.size() - 128, image.data(), bytes);
                benchmark::DoNotOptimize(image.data());
                benchmark::ClobberMemory();
            }
        };
        into["loadpcx/" + p.name] = [&p, bytes](benchmark::State& state) {
            start_machine();
            std::vector<unsigned char> image(bytes);
            for (auto _ : state) {
                if (loadpcx(p.path.c_str(), bytes, image.data()) != 1) {
                    state.SkipWithError("loadpcx failed");
                    break;
                }
                benchmark::DoNotOptimize(image.data());
                benchmark::ClobberMemory();
            }
        };
    }

    into["remplir/320x200"] = [](benchmark::State& state) {
        for (auto _ : state) {
            remplir(0);
            consume();
        }
    };
    into["memset/64000"] = [](benchmark::State& state) {
        for (auto _ : state) {
            std::memset(g_target, 0, kScreenBytes);
            benchmark::DoNotOptimize(g_target);
            benchmark::ClobberMemory();
        }
    };

    // One frame of the animation as the demo runs it: fill, rotated draw at
    // the frame's angle, retrace wait (one refresh of the machine on the
    // headless clock), partial copy to the screen, caption.
    into["animation_pass"] = [](benchmark::State& state) {
        start_machine();
        const bench::Picture& ship = bench::pictures().front();
        if (loadpcx(ship.path.c_str(), taille, bitmap) != 1) {
            state.SkipWithError("cannot load the picture");
            return;
        }
        tsprite vaisseau;
        getsprite(0, 0, largeur, hauteur, &vaisseau);
        float CosTable[256];
        build_cos_table(CosTable);
        uint8_t angle = 0;
        for (auto _ : state) {
            remplir(0);
            putspriteR(160, 100, frame_angle(CosTable[angle]), &vaisseau);
            attendvbl();
            afficherP();
            gotoxy(1, 1);
            spritedemo::printf("Sprite version rotation");
            ++angle;
            benchmark::DoNotOptimize(ecran);
            benchmark::ClobberMemory();
        }
        delete[] vaisseau.graphics;
    };
    // The emulated monitor's share of a pass: one refresh that finds the
    // ship's rows changed (as an animation frame leaves them) under a
    // standing caption.
    into["refresh/frame"] = [](benchmark::State& state) {
        start_machine();
        gotoxy(1, 1);
        spritedemo::printf("Sprite version rotation");
        uint8_t colour = 0;
        for (auto _ : state) {
            std::memset(ecran + 92 * kScreenWidth, ++colour, 16 * kScreenWidth);
            attendvbl();
            benchmark::DoNotOptimize(ecran);
            benchmark::ClobberMemory();
        }
    };
    // The least a look at the whole screen costs: comparing it with the
    // picture shown before.
    into["memcmp/64000"] = [](benchmark::State& state) {
        const std::vector<unsigned char> shown(kScreenBytes, 0), screen(kScreenBytes, 0);
        for (auto _ : state) {
            benchmark::DoNotOptimize(std::memcmp(shown.data(), screen.data(), kScreenBytes));
            benchmark::ClobberMemory();
        }
    };
    // The bytes an animation pass fills and copies.
    into["memset+memcpy/pass"] = [](benchmark::State& state) {
        for (auto _ : state) {
            std::memset(g_source, 0, kScreenBytes);
            std::memcpy(g_target, g_source, (kScreenHeight - 8) * kScreenWidth);
            benchmark::DoNotOptimize(g_target);
            benchmark::ClobberMemory();
        }
    };
}

// ---------------------------------------------------------------------------
// The ratio table

// Keeps the console output and notes each benchmark's median real time.
class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const std::string name = run.run_name.function_name;
            const double ns = run.GetAdjustedRealTime() * ns_per_unit(run.time_unit);
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[name] = ns;
            else if (run.run_type == Run::RT_Iteration && !medians.count(name))
                medians[name] = ns;
        }
    }
    std::map<std::string, double> medians;

private:
    static double ns_per_unit(benchmark::TimeUnit unit) {
        switch (unit) {
            case benchmark::kSecond: return 1e9;
            case benchmark::kMillisecond: return 1e6;
            case benchmark::kMicrosecond: return 1e3;
            default: return 1;
        }
    }
};

// The frontends' conversions and their peers, registered in main.
std::vector<std::pair<std::string, std::string>> g_conversion_pairs;

struct Pair {
    std::string ours, peer;
    double target;  // the ratio to stay at or under; 0: none
};

std::vector<Pair> pairs() {
    std::vector<Pair> p;
    for (int n : bench::kSizes) {
        const std::string size = "/" + std::to_string(n);
        p.push_back({"putsprite" + size, "blit" + size, 1});
        p.push_back({"putsprite" + size, "memcpy" + size, 0});
        p.push_back({"putspriteT" + size, "draw_sprite" + size, 1});
        p.push_back({"putspriteE/0.1" + size, "stretch_blit/0.1" + size, 0.5});
        p.push_back({"putspriteE/2" + size, "stretch_blit/2" + size, 0.5});
        p.push_back({"putspriteR/driver" + size, "rotate_sprite/driver" + size, 1});
        for (const char* a : {"0", "pi_2", "0.7"})
            p.push_back({"putspriteR/" + std::string(a) + size, "rotate_sprite/" + std::string(a) + size, 0});
    }
    // Each fast path beside the rules it stands for.
    for (int n : bench::kSizes) {
        const std::string size = "/" + std::to_string(n);
        std::vector<std::string> drawings = {"putsprite", "putspriteT", "putspriteE/0.1", "putspriteE/2",
                                             "putspriteR/driver"};
        for (const char* a : {"0", "pi_2", "0.7"}) drawings.push_back("putspriteR/" + std::string(a));
        for (const std::string& d : drawings) p.push_back({d + size, d + size + "/rules", 0});
    }
    for (const bench::Picture& pic : bench::pictures()) {
        p.push_back({"decode_rle/" + pic.name, "load_pcx/memory/" + pic.name, 0});
        p.push_back({"loadpcx/" + pic.name, "load_pcx/file/" + pic.name, 1});
    }
    p.push_back({"remplir/320x200", "clear_to_color/320x200", 0});
    p.push_back({"remplir/320x200", "memset/64000", 0});
    p.push_back({"animation_pass", "memset+memcpy/pass", 1.5});
    p.push_back({"refresh/frame", "memset+memcpy/pass", 0});
    p.push_back({"refresh/frame", "memcmp/64000", 0});
    for (const auto& [ours, peer] : g_conversion_pairs) p.push_back({ours, peer, 0});
    return p;
}

void print_table(const std::map<std::string, double>& medians) {
    std::printf("\nRatios of medians, ours / peer%s\n", bench::peers_built() ? "" : " (Allegro 4 peers not built)");
    std::printf("%-22s %-24s %12s %12s %8s %8s\n", "ours", "peer", "ours ns", "peer ns", "ratio", "target");
    int missed = 0;
    for (const Pair& pair : pairs()) {
        auto ours = medians.find(pair.ours), peer = medians.find(pair.peer);
        if (ours == medians.end() || peer == medians.end()) continue;
        const double ratio = ours->second / peer->second;
        char target[32] = "";
        if (pair.target > 0) {
            const bool met = ratio <= pair.target;
            missed += !met;
            std::snprintf(target, sizeof target, "%s %.2f", met ? "<=" : "MISSED", pair.target);
        }
        std::printf("%-22s %-24s %12.0f %12.0f %8.3f %8s\n", pair.ours.c_str(), pair.peer.c_str(), ours->second,
                    peer->second, ratio, target);
    }
    if (missed) std::printf("%d target%s missed\n", missed, missed == 1 ? "" : "s");
}

}  // namespace

int main(int argc, char** argv) {
    // Repetitions give medians, interleaved at random so that a busy moment
    // of the machine falls on both sides of a pair alike; the command line
    // can override any of these.
    std::vector<char*> args = {argv[0]};
    char repetitions[] = "--benchmark_repetitions=9";
    char aggregates[] = "--benchmark_report_aggregates_only=true";
    char min_time[] = "--benchmark_min_time=0.03";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.end(), {repetitions, aggregates, min_time, interleave});
    args.insert(args.end(), argv + 1, argv + argc);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

    // Each pair runs side by side, so that both see the same machine.
    bench::Benchmarks all;
    add_ours(all);
    bench::add_peers(all);
    bench::add_conversions(all, g_conversion_pairs);
    auto add = [&](const std::string& name) {
        auto it = all.find(name);
        if (it == all.end()) return;
        benchmark::RegisterBenchmark(name.c_str(), it->second);
        all.erase(it);
    };
    for (const Pair& pair : pairs()) {
        add(pair.ours);
        add(pair.peer);
    }
    while (!all.empty()) add(all.begin()->first);

    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_table(reporter.medians);
    benchmark::Shutdown();
    return 0;
}
