// Cost of the demo's drawing, picture loading and per-frame work, each beside
// a peer doing the same job (Allegro 4 when it was built, and memset/memcpy
// of the same byte counts). In each of several whole runs of the program the
// two sides of every pair run back to back, round after round; the table at
// the end gives each pair's ratio ours / peer (the median of a run's rounds)
// as the median, lowest and highest over the runs, and the target where
// there is one.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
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
        set_sprite_switch({SpritePath::rules});
        body(state);
        set_sprite_switch({});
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
        for (const bench::Factor& f : bench::kFactors) {
            const float factor = f.value;
            both_paths(into, "putspriteE/" + std::string(f.label) + size, [=](benchmark::State& state) {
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

// The pixels our rotation writes over the animation's 256 angles for an
// n x n sprite with no transparent pixel: those of the box whose source lies
// inside the sprite.
long rotated_pixels(int n) {
    std::vector<unsigned char> ones(static_cast<size_t>(n) * n, 1);
    tsprite s;
    s.graphics = ones.data();
    s.x = s.y = static_cast<int16_t>(n);
    long pixels = 0;
    for (float angle : bench::driver_angles()) {
        std::memset(virtuel, 0, kScreenBytes);
        putspriteR(static_cast<int16_t>(centred(n, 160)), static_cast<int16_t>(centred(n, 100)), angle, &s);
        for (int i = 0; i < kScreenBytes; ++i) pixels += virtuel[i] != 0;
    }
    return pixels;
}

// ---------------------------------------------------------------------------
// The ratio table

// Notes each measurement's real time, in nanoseconds, by the label its
// benchmark was given when registered (one run of one side of a pair in one
// round), and by name.
class TimeReporter : public benchmark::ConsoleReporter {
public:
    explicit TimeReporter(bool quiet) : quiet_(quiet) {}
    bool ReportContext(const Context& context) override { return quiet_ || ConsoleReporter::ReportContext(context); }
    void ReportRuns(const std::vector<Run>& runs) override {
        if (!quiet_) ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            const double ns = run.GetAdjustedRealTime() * ns_per_unit(run.time_unit);
            by_label[run.report_label] = ns;
            by_name[run.run_name.function_name].push_back(ns);
        }
    }
    std::map<std::string, double> by_label;
    std::map<std::string, std::vector<double>> by_name;

private:
    static double ns_per_unit(benchmark::TimeUnit unit) {
        switch (unit) {
            case benchmark::kSecond: return 1e9;
            case benchmark::kMillisecond: return 1e6;
            case benchmark::kMicrosecond: return 1e3;
            default: return 1;
        }
    }
    bool quiet_;
};

// The frontends' conversions and their peers, registered in main.
std::vector<std::pair<std::string, std::string>> g_conversion_pairs;

// Where a target must hold: the median of the runs, or every run (the
// highest ratio of all).
enum class Holds { none, median, highest };

struct Pair {
    std::string ours, peer;
    double target = 0;  // the ratio to stay at or under
    Holds holds = Holds::none;
};

std::vector<Pair> pairs() {
    std::vector<Pair> p;
    for (int n : bench::kSizes) {
        const std::string size = "/" + std::to_string(n);
        p.push_back({"putsprite" + size, "blit" + size, 1, Holds::highest});
        p.push_back({"putsprite" + size, "memcpy" + size});
        p.push_back({"putspriteT" + size, "draw_sprite" + size, 1, Holds::highest});
        for (const bench::Factor& f : bench::kFactors) {
            const std::string factor = std::string(f.label) + size;
            // Enlarging ten times and shrinking twice have held 0.5 in every run.
            const bool held = factor.starts_with("0.1/") || factor.starts_with("2/");
            p.push_back({"putspriteE/" + factor, "stretch_blit/" + factor, held ? 0.5 : 0.7,
                         held ? Holds::highest : Holds::median});
        }
        if (n == 16) p.push_back({"putspriteR/driver" + size, "rotate_sprite/driver" + size, 0.6, Holds::median});
        p.push_back({"putspriteR/driver" + size, "rotate_sprite/driver" + size, 1, Holds::highest});
        for (const char* a : {"0", "pi_2", "0.7"})
            p.push_back({"putspriteR/" + std::string(a) + size, "rotate_sprite/" + std::string(a) + size});
    }
    // Each fast path beside the rules it stands for.
    for (int n : bench::kSizes) {
        const std::string size = "/" + std::to_string(n);
        std::vector<std::string> drawings = {"putsprite", "putspriteT"};
        for (const bench::Factor& f : bench::kFactors) drawings.push_back("putspriteE/" + std::string(f.label));
        drawings.push_back("putspriteR/driver");
        for (const char* a : {"0", "pi_2", "0.7"}) drawings.push_back("putspriteR/" + std::string(a));
        for (const std::string& d : drawings) p.push_back({d + size, d + size + "/rules"});
    }
    for (const bench::Picture& pic : bench::pictures()) {
        p.push_back({"decode_rle/" + pic.name, "load_pcx/memory/" + pic.name});
        p.push_back({"loadpcx/" + pic.name, "load_pcx/file/" + pic.name, 1, Holds::highest});
    }
    p.push_back({"remplir/320x200", "clear_to_color/320x200"});
    p.push_back({"remplir/320x200", "memset/64000"});
    p.push_back({"animation_pass", "memset+memcpy/pass", 2.7, Holds::median});
    p.push_back({"refresh/frame", "memset+memcpy/pass"});
    p.push_back({"refresh/frame", "memcmp/64000"});
    for (const auto& [ours, peer] : g_conversion_pairs) p.push_back({ours, peer});
    return p;
}

// One whole run: each benchmark's median time, and each pair's ratio (the
// median of its rounds' ratios), by the pair's place in pairs().
struct RunResult {
    std::map<std::string, double> medians;
    std::map<size_t, double> ratios;
};

double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The table over whole runs: each pair's ratio in every run in which both
// sides ran, and the median, lowest and highest of those.
void print_table(const std::vector<RunResult>& runs) {
    std::printf("\nRatios ours / peer over %zu whole run%s: the median, the lowest and the highest run%s\n",
                runs.size(), runs.size() == 1 ? "" : "s", bench::peers_built() ? "" : " (Allegro 4 peers not built)");
    std::printf("%-22s %-27s %11s %11s %8s %8s %8s  %s\n", "ours", "peer", "ours ns", "peer ns", "median", "lowest",
                "highest", "target");
    int missed = 0;
    const std::vector<Pair> all = pairs();
    for (size_t index = 0; index < all.size(); ++index) {
        const Pair& pair = all[index];
        std::vector<double> ratios, ours, peer;
        for (const RunResult& run : runs) {
            auto r = run.ratios.find(index);
            auto o = run.medians.find(pair.ours), q = run.medians.find(pair.peer);
            if (r == run.ratios.end() || o == run.medians.end() || q == run.medians.end()) continue;
            ratios.push_back(r->second);
            ours.push_back(o->second);
            peer.push_back(q->second);
        }
        if (ratios.empty()) continue;
        const double median = median_of(ratios);
        const auto [lowest, highest] = std::minmax_element(ratios.begin(), ratios.end());
        std::string target;
        if (pair.holds != Holds::none) {
            const bool highest_run = pair.holds == Holds::highest;
            const bool met = (highest_run ? *highest : median) <= pair.target;
            missed += !met;
            char text[64];
            std::snprintf(text, sizeof text, "%s %.2f (%s)", met ? "<=" : "MISSED", pair.target,
                          highest_run ? "every run" : "median");
            target = text;
        }
        std::printf("%-22s %-27s %11.0f %11.0f %8.3f %8.3f %8.3f  %s\n", pair.ours.c_str(), pair.peer.c_str(),
                    median_of(ours), median_of(peer), median, *lowest, *highest, target.c_str());
    }
    if (missed) std::printf("%d target%s missed\n", missed, missed == 1 ? "" : "s");

    // The rotations do not write the same pixels: ours turns about (8, 8)
    // and keeps what falls outside the sprite, Allegro's turns about the
    // sprite's centre.
    std::printf("\nRotation over the animation's 256 angles, per pixel written (a sprite without colour 0)\n");
    std::printf("%-6s %12s %12s %12s %12s %12s %12s\n", "size", "ours px", "ours ns", "ours ns/px", "peer px",
                "peer ns", "peer ns/px");
    for (int n : bench::kSizes) {
        const std::string size = "/" + std::to_string(n);
        std::vector<double> ours, peer;
        for (const RunResult& run : runs) {
            const auto& m = run.medians;
            if (auto o = m.find("putspriteR/driver" + size); o != m.end()) ours.push_back(o->second);
            if (auto q = m.find("rotate_sprite/driver" + size); q != m.end()) peer.push_back(q->second);
        }
        if (ours.empty()) continue;
        const long ours_px = rotated_pixels(n), peer_px = bench::peer_rotated_pixels(n);
        const double ours_ns = median_of(ours);
        std::printf("%-6d %12ld %12.0f %12.3f", n, ours_px, ours_ns, ours_ns / static_cast<double>(ours_px));
        if (peer_px > 0 && !peer.empty())
            std::printf(" %12ld %12.0f %12.3f", peer_px, median_of(peer),
                        median_of(peer) / static_cast<double>(peer_px));
        std::printf("\n");
    }
}

// One whole run in this process, in `rounds` rounds. In each round every
// pair's two sides run back to back, ours first in even rounds and the peer
// first in odd ones, so that the machine's changes of speed (this one has
// two speed states, and other work comes and goes) fall on both sides
// alike; the pairs, and the benchmarks in none, come in a new random order
// each round. A pair's ratio in the run is the median of its rounds'.
RunResult run_once(const std::vector<char*>& flags, int rounds, bool quiet) {
    std::vector<char*> args = flags;
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) std::exit(1);

    bench::Benchmarks all;
    add_ours(all);
    bench::add_peers(all);
    bench::add_conversions(all, g_conversion_pairs);
    // A unit runs its benchmarks back to back: a pair's two sides, or one
    // benchmark in no pair.
    const std::vector<Pair> paired = pairs();
    std::vector<std::vector<std::string>> units;
    std::map<std::string, bool> in_a_pair;
    for (const Pair& pair : paired) {
        units.push_back({pair.ours, pair.peer});
        in_a_pair[pair.ours] = in_a_pair[pair.peer] = true;
    }
    for (const auto& entry : all)
        if (!in_a_pair.count(entry.first)) units.push_back({entry.first});
    // Each registration is labelled "unit/round/side" to find its time.
    auto label = [](size_t unit, int round, size_t side) {
        return std::to_string(unit) + "/" + std::to_string(round) + "/" + std::to_string(side);
    };
    std::mt19937 random(std::random_device{}());
    std::vector<size_t> order(units.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    for (int round = 0; round < rounds; ++round) {
        std::shuffle(order.begin(), order.end(), random);
        for (size_t unit : order) {
            const std::vector<std::string>& names = units[unit];
            for (size_t k = 0; k < names.size(); ++k) {
                const size_t side = round % 2 ? names.size() - 1 - k : k;
                auto it = all.find(names[side]);
                if (it == all.end()) continue;
                benchmark::RegisterBenchmark(
                    names[side].c_str(), [run = it->second, tag = label(unit, round, side)](benchmark::State& state) {
                        run(state);
                        state.SetLabel(tag);
                    });
            }
        }
    }

    TimeReporter reporter(quiet);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    RunResult result;
    for (const auto& [name, times] : reporter.by_name) result.medians[name] = median_of(times);
    for (size_t unit = 0; unit < paired.size(); ++unit) {
        std::vector<double> ratios;
        for (int round = 0; round < rounds; ++round) {
            auto o = reporter.by_label.find(label(unit, round, 0)), q = reporter.by_label.find(label(unit, round, 1));
            if (o != reporter.by_label.end() && q != reporter.by_label.end()) ratios.push_back(o->second / q->second);
        }
        if (!ratios.empty()) result.ratios[unit] = median_of(ratios);
    }
    return result;
}

// A whole run in a child process, which writes what it found to `out`, one
// "ns NAME MEDIAN" or "ratio PAIR RATIO" a line.
bool run_child(const char* self, const std::vector<char*>& flags, int rounds, const std::string& out, bool quiet,
               RunResult& result) {
    const std::string out_flag = "--one-run=" + out;
    std::string rounds_flag = "--rounds=" + std::to_string(rounds);
    std::vector<char*> argv = {const_cast<char*>(self), const_cast<char*>(out_flag.c_str()), rounds_flag.data()};
    std::string quiet_flag = quiet ? "--quiet" : "--verbose";
    argv.push_back(quiet_flag.data());
    argv.insert(argv.end(), flags.begin() + 1, flags.end());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    std::FILE* f = std::fopen(out.c_str(), "r");
    if (f == nullptr) return false;
    char kind[8], name[256];
    double value;
    while (std::fscanf(f, "%7s %255s %lf", kind, name, &value) == 3) {
        if (std::strcmp(kind, "ns") == 0)
            result.medians[name] = value;
        else
            result.ratios[std::strtoul(name, nullptr, 10)] = value;
    }
    std::fclose(f);
    std::remove(out.c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Our own flags: --runs=N whole runs (default 5), each in a child
    // process; --rounds=N rounds of every pair in each run (default 5);
    // --verbose shows each benchmark's lines; --one-run=FILE is one such
    // child. Every other flag goes to Google Benchmark, which runs each
    // registration once, for 30 ms unless the command line says otherwise.
    int runs = 5, rounds = 5;
    std::string one_run;
    bool quiet = true;
    std::vector<char*> flags = {argv[0]};
    char min_time[] = "--benchmark_min_time=0.03";
    flags.push_back(min_time);
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--runs=")) {
            runs = std::max(1, std::atoi(argv[i] + 7));
        } else if (arg.starts_with("--rounds=")) {
            rounds = std::max(1, std::atoi(argv[i] + 9));
        } else if (arg.starts_with("--one-run=")) {
            one_run = argv[i] + 10;
        } else if (arg == "--verbose") {
            quiet = false;
        } else if (arg == "--quiet") {
            quiet = true;
        } else if (arg == "--help") {
            // Ours, then Google Benchmark's (which it prints and exits on).
            std::printf(
                "spritedemo_bench [--runs=N] [--rounds=N] [--verbose] [Google Benchmark flags]\n"
                "  --runs=N    whole runs, each in a fresh process (default 5)\n"
                "  --rounds=N  rounds of every pair in each run (default 5)\n"
                "  --verbose   each benchmark's own lines\n\n");
            std::fflush(stdout);
            int count = 2;
            char* help[] = {argv[0], argv[i], nullptr};
            benchmark::Initialize(&count, help);
            return 0;
        } else {
            flags.push_back(argv[i]);
        }
    }

    if (!one_run.empty()) {
        const RunResult result = run_once(flags, rounds, quiet);
        std::FILE* f = std::fopen(one_run.c_str(), "w");
        if (f == nullptr) return 1;
        for (const auto& [name, ns] : result.medians) std::fprintf(f, "ns %s %.3f\n", name.c_str(), ns);
        for (const auto& [pair, ratio] : result.ratios) std::fprintf(f, "ratio %zu %.6f\n", pair, ratio);
        return std::fclose(f) == 0 ? 0 : 1;
    }

    // Whole runs one after another, each a fresh process: the machine's
    // speed states, the layout of memory and the order of the rounds differ
    // from run to run, and the table says what holds across them.
    std::vector<RunResult> results;
    const std::string out =
        (std::filesystem::temp_directory_path() / ("spritedemo_bench." + std::to_string(getpid()))).string();
    for (int r = 0; r < runs; ++r) {
        std::fprintf(stderr, "spritedemo_bench: run %d of %d\n", r + 1, runs);
        RunResult result;
        if (!run_child(argv[0], flags, rounds, out, quiet, result)) {
            std::fprintf(stderr, "spritedemo_bench: run %d failed\n", r + 1);
            return 1;
        }
        results.push_back(std::move(result));
    }
    start_machine();
    // The conversions' pairs are named where they are made, as in each run.
    bench::Benchmarks made;
    bench::add_conversions(made, g_conversion_pairs);
    print_table(results);
    return 0;
}
