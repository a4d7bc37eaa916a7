// Cost of the demo's drawing, picture loading and per-frame work, each beside
// a peer doing the same job (Allegro 4 when it was built, and memset/memcpy
// of the same byte counts). Every benchmark runs repeatedly in each of
// several whole runs of the program; the table at the end gives each pair's
// ratio ours / peer (of the run's medians) as the median, lowest and highest
// over the runs, and the target where there is one.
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

// Notes each benchmark's median real time, in nanoseconds.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    explicit MedianReporter(bool quiet) : quiet_(quiet) {}
    bool ReportContext(const Context& context) override { return quiet_ || ConsoleReporter::ReportContext(context); }
    void ReportRuns(const std::vector<Run>& runs) override {
        if (!quiet_) ConsoleReporter::ReportRuns(runs);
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

using Medians = std::map<std::string, double>;

double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The table over whole runs: each pair's ratio in every run in which both
// sides ran, and the median, lowest and highest of those.
void print_table(const std::vector<Medians>& runs) {
    std::printf("\nRatios ours / peer over %zu whole run%s: the median, the lowest and the highest run%s\n",
                runs.size(), runs.size() == 1 ? "" : "s", bench::peers_built() ? "" : " (Allegro 4 peers not built)");
    std::printf("%-22s %-27s %11s %11s %8s %8s %8s  %s\n", "ours", "peer", "ours ns", "peer ns", "median", "lowest",
                "highest", "target");
    int missed = 0;
    for (const Pair& pair : pairs()) {
        std::vector<double> ratios, ours, peer;
        for (const Medians& run : runs) {
            auto o = run.find(pair.ours), q = run.find(pair.peer);
            if (o == run.end() || q == run.end()) continue;
            ratios.push_back(o->second / q->second);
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
        for (const Medians& run : runs) {
            if (auto o = run.find("putspriteR/driver" + size); o != run.end()) ours.push_back(o->second);
            if (auto q = run.find("rotate_sprite/driver" + size); q != run.end()) peer.push_back(q->second);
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

// One whole run in this process: every benchmark, each pair side by side;
// the medians.
Medians run_once(const std::vector<char*>& flags, bool quiet) {
    std::vector<char*> args = flags;
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) std::exit(1);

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

    MedianReporter reporter(quiet);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.medians;
}

// A whole run in a child process, which writes its medians to `out`, one
// "name<TAB>ns" a line.
bool run_child(const char* self, const std::vector<char*>& flags, const std::string& out, bool quiet,
               Medians& medians) {
    const std::string out_flag = "--one-run=" + out;
    std::vector<char*> argv = {const_cast<char*>(self), const_cast<char*>(out_flag.c_str())};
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
    char name[256];
    double ns;
    while (std::fscanf(f, "%255s %lf", name, &ns) == 2) medians[name] = ns;
    std::fclose(f);
    std::remove(out.c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Our own flags: --runs=N whole runs (default 5), each in a child
    // process; --verbose shows each benchmark's lines; --one-run=FILE is one
    // such child. Every other flag goes to Google Benchmark.
    int runs = 5;
    std::string one_run;
    bool quiet = true;
    // Repetitions give each run's medians, interleaved at random so that a
    // busy moment of the machine falls on both sides of a pair alike; the
    // command line can override any of these.
    std::vector<char*> flags = {argv[0]};
    char repetitions[] = "--benchmark_repetitions=5";
    char aggregates[] = "--benchmark_report_aggregates_only=true";
    char min_time[] = "--benchmark_min_time=0.03";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    flags.insert(flags.end(), {repetitions, aggregates, min_time, interleave});
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--runs=")) {
            runs = std::max(1, std::atoi(argv[i] + 7));
        } else if (arg.starts_with("--one-run=")) {
            one_run = argv[i] + 10;
        } else if (arg == "--verbose") {
            quiet = false;
        } else if (arg == "--quiet") {
            quiet = true;
        } else {
            flags.push_back(argv[i]);
        }
    }

    if (!one_run.empty()) {
        const Medians medians = run_once(flags, quiet);
        std::FILE* f = std::fopen(one_run.c_str(), "w");
        if (f == nullptr) return 1;
        for (const auto& [name, ns] : medians) std::fprintf(f, "%s\t%.3f\n", name.c_str(), ns);
        return std::fclose(f) == 0 ? 0 : 1;
    }

    // Whole runs one after another, each a fresh process: the machine's
    // speed states, the layout of memory and the order of the repetitions
    // differ from run to run, and the table says what holds across them.
    std::vector<Medians> results;
    const std::string out =
        (std::filesystem::temp_directory_path() / ("spritedemo_bench." + std::to_string(getpid()))).string();
    for (int r = 0; r < runs; ++r) {
        std::fprintf(stderr, "spritedemo_bench: run %d of %d\n", r + 1, runs);
        Medians medians;
        if (!run_child(argv[0], flags, out, quiet, medians)) {
            std::fprintf(stderr, "spritedemo_bench: run %d failed\n", r + 1);
            return 1;
        }
        results.push_back(std::move(medians));
    }
    start_machine();
    // The conversions' pairs are named where they are made, as in each run.
    bench::Benchmarks made;
    bench::add_conversions(made, g_conversion_pairs);
    print_table(results);
    return 0;
}
