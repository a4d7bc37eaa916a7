// The command line: each option's parsed value, the frontend table's options
// taken only by the frontends that have them, and errors that name the fault.
#include "app/options.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support.h"

namespace {

// Builds argument lists, hands them to app::parse_options and compares the returned action, the
// filled options and the error text with values written by hand. Most tests walk a table of cases
// through the parse() helper, which puts the program name in front; others check the usage text
// against the same words. Cases that must not influence each other start from fresh Options.
app::Action parse(const std::vector<const char*>& args, app::Options& options, std::string& error) {
    std::vector<const char*> argv = {"spritedemo"};
    argv.insert(argv.end(), args.begin(), args.end());
    // The vector has no null pointer after its last argument, so the count is the only bound the
    // parser gets. It holds bare pointers, and the strings behind them must outlive the call.
    return app::parse_options(static_cast<int>(argv.size()), argv.data(), options, error);
}

TEST(Options, CommandLinesGiveTheirValues) {
    struct Case {
        std::vector<const char*> args;
        std::string frontend;
        bool square;
        int scale;
        bool fullscreen;
        size_t keys;  // scripted keys; 0 with `no_keys` set: no script at all
        bool no_keys;
        std::string frames;
        app::StdoutMode out;
    };
    using M = app::StdoutMode;
    // Both spellings, "--option value" and "--option=value", are mixed on purpose across the rows.
    // A scale of 0 stands for an option that was not given, as 0 itself is refused on the command
    // line. In "a +3 b" the +3 is a delay and not a key, hence the count of 2.
    const Case cases[] = {
        {{}, "auto", false, 0, false, 0, true, "", M::automatic},
        {{"--frontend", "headless", "--frames=out"}, "headless", false, 0, false, 0, true, "out", M::automatic},
        {{"--frontend=window", "--aspect", "1:1", "--scale", "3", "--fullscreen"},
         "window",
         true,
         3,
         true,
         0,
         true,
         "",
         M::automatic},
        {{"--frontend", "terminal", "--aspect=4:3"}, "terminal", false, 0, false, 0, true, "", M::automatic},
        {{"--scale=16", "--keys", "a +3 b"}, "auto", false, 16, false, 2, false, "", M::automatic},
        {{"--keys", ""}, "auto", false, 0, false, 0, false, "", M::automatic},
        {{"--stdout", "console", "--frames", "d"}, "auto", false, 0, false, 0, true, "d", M::console},
        {{"--stdout=file"}, "auto", false, 0, false, 0, true, "", M::file},
        {{"--keys", "a", "--keys", "b c"}, "auto", false, 0, false, 2, false, "", M::automatic},  // the last wins
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        app::Options o;
        std::string error;
        // A failed assertion leaves the whole test here, so the checks below never look at options
        // from a refused command line.
        ASSERT_EQ(parse(c.args, o, error), app::Action::run) << error;
        EXPECT_EQ(o.frontend, c.frontend);
        EXPECT_EQ(o.settings.aspect_square, c.square);
        EXPECT_EQ(o.settings.scale, c.scale);
        EXPECT_EQ(o.settings.fullscreen, c.fullscreen);
        EXPECT_EQ(o.keys.has_value(), !c.no_keys);
        // The size can be read only when a script is present; the line above has already checked
        // whether one should be.
        if (o.keys) {
            EXPECT_EQ(o.keys->size(), c.keys);
        }
        EXPECT_EQ(o.frames_dir, c.frames);
        EXPECT_EQ(o.stdout_mode, c.out);
    }
}

TEST(Options, ErrorsNameTheOptionOrTheValue) {
    struct Case {
        std::vector<const char*> args;
        app::Action action;
        const char* named;
    };
    // The scale rows sit just outside both ends of the range, 0 and 17 against 1 to 16, and "2x"
    // has a valid number with something after it. In the second geometry row --fullscreen comes
    // before --frontend, so whether an option fits the frontend cannot be decided until the later
    // argument has been seen.
    const Case cases[] = {
        {{"--help"}, app::Action::help, ""},
        {{"-h"}, app::Action::help, ""},
        {{"--version"}, app::Action::version, ""},
        {{"--frontend=tv"}, app::Action::error, "tv"},
        {{"--frontend"}, app::Action::error, "--frontend"},
        {{"--bogus"}, app::Action::error, "--bogus"},
        {{"--keys", "space sp"}, app::Action::error, "sp"},
        {{"--scale", "0"}, app::Action::error, "--scale"},
        {{"--scale", "17"}, app::Action::error, "1 to 16"},
        {{"--scale", "2x"}, app::Action::error, "2x"},
        {{"--aspect", "16:9"}, app::Action::error, "16:9"},
        {{"--fullscreen=yes"}, app::Action::error, "--fullscreen"},
        {{"--stdout", "tty"}, app::Action::error, "tty"},
        // A geometry option is refused by a frontend that has no geometry.
        {{"--frontend", "headless", "--scale", "2"}, app::Action::error, "--scale is not one of the headless"},
        {{"--fullscreen", "--frontend", "terminal"}, app::Action::error, "for: window"},
        {{"--frontend", "headless", "--aspect", "1:1"}, app::Action::error, "for: window, terminal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        app::Options o;
        std::string error;
        // Unlike the table above, a mismatch here lets the remaining rows run, since nothing below
        // depends on the parse having succeeded.
        EXPECT_EQ(parse(c.args, o, error), c.action);
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
    }
}

TEST(Options, LongScriptsComeFromAFileAndBadTokensAreCutInMessages) {
    test::TempDir dir;
    std::string script;
    for (int i = 0; i < 20000; ++i) script += "a +1\n";
    // The unnamed stream is closed at the end of this statement, so the whole script is on disk
    // before the parser opens it.
    std::ofstream(dir.file("keys")) << script;
    app::Options o;
    std::string error;
    // Kept in a named string so that the pointer passed below stays valid during the call.
    const std::string path = dir.file("keys");
    ASSERT_EQ(parse({"--keys-file", path.c_str()}, o, error), app::Action::run) << error;
    ASSERT_TRUE(o.keys);
    EXPECT_EQ(o.keys->size(), 20000u);
    // The first key is at 0 and each +1 moves the next key on by one, so key number 20000 is at
    // 19999. The +1 after it has no key left to move.
    EXPECT_EQ(o.keys->back().at, 19999u);

    const std::string missing = dir.file("none");
    EXPECT_EQ(parse({"--keys-file", missing.c_str()}, o, error), app::Action::error);
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;

    // Not a stream without end, not a directory.
    for (const char* endless : {"/dev/zero", "/"}) {
        // /dev/zero opens and reads without trouble but never reaches an end, so reading until end
        // of file would hang the test instead of failing it.
        EXPECT_EQ(parse({"--keys-file", endless}, o, error), app::Action::error) << endless;
        EXPECT_NE(error.find("cannot read the key script"), std::string::npos) << error;
    }

    // A bad token is shown with its control bytes escaped: a message never
    // acts on the terminal it is printed on.
    EXPECT_EQ(parse({"--keys", "a \x1b]0;owned\x07 b"}, o, error), app::Action::error);
    EXPECT_EQ(error.find('\x1b'), std::string::npos) << error;
    // The doubled backslashes look for the visible characters of the escape, four for each control
    // byte, not for the bytes themselves.
    EXPECT_NE(error.find("\\x1b]0;owned\\x07"), std::string::npos) << error;
    // Escapes count toward the cut: a token of bytes that all need escaping
    // still gives a message of readable length (found by fuzzing).
    const std::string unprintable = "+\v" + std::string(300, '\xff');
    EXPECT_EQ(parse({"--keys", unprintable.c_str()}, o, error), app::Action::error);
    EXPECT_LT(error.size(), 120u) << error;

    const std::string long_token(5000, 'x');
    EXPECT_EQ(parse({"--keys", long_token.c_str()}, o, error), app::Action::error);
    EXPECT_LT(error.size(), 120u) << error;
    // The dots show that the token was shortened, so the reader does not take the visible part for
    // all of it.
    EXPECT_NE(error.find("xxxx..."), std::string::npos) << error;
}

// The options whose value is one of a few words: each word, written here by
// hand, gives its own value, also after another word of the same option; the
// usage lists exactly these words, in this order; any other word is refused
// with the list.
TEST(Options, WordOptionsTakeTheWordsTheirUsageListsAndNoOther) {
    using frontend::Graphics;
    using frontend::Render;
    using M = app::StdoutMode;
    struct Word {
        const char* word;
        // The lambdas in the table capture nothing, which is what lets them convert to this plain
        // function pointer.
        bool (*holds)(const app::Options&);
    };
    struct Case {
        const char* option;
        std::vector<Word> words;
        const char* refusal;  // the error after a word none of these
    };
    const Case cases[] = {
        {"--stdout",
         {{"auto", [](const app::Options& o) { return o.stdout_mode == M::automatic; }},
          {"console", [](const app::Options& o) { return o.stdout_mode == M::console; }},
          {"file", [](const app::Options& o) { return o.stdout_mode == M::file; }}},
         "auto, console or file"},
        {"--record-aspect",
         {{"4:3", [](const app::Options& o) { return o.record.aspect == record::Aspect::four_three; }},
          {"1:1", [](const app::Options& o) { return o.record.aspect == record::Aspect::square; }}},
         "4:3 or 1:1"},
        {"--record-timing",
         {{"browser", [](const app::Options& o) { return o.record.timing == record::Timing::browser; }},
          {"exact", [](const app::Options& o) { return o.record.timing == record::Timing::exact; }}},
         "browser or exact"},
        {"--aspect",
         {{"4:3", [](const app::Options& o) { return !o.settings.aspect_square; }},
          {"1:1", [](const app::Options& o) { return o.settings.aspect_square; }}},
         "4:3 or 1:1"},
        {"--render",
         {{"auto", [](const app::Options& o) { return o.settings.render == Render::automatic; }},
          {"gpu", [](const app::Options& o) { return o.settings.render == Render::gpu; }},
          {"cpu", [](const app::Options& o) { return o.settings.render == Render::cpu; }}},
         "auto, gpu or cpu"},
        {"--graphics",
         {{"auto", [](const app::Options& o) { return o.settings.graphics == Graphics::automatic; }},
          {"sixel", [](const app::Options& o) { return o.settings.graphics == Graphics::sixel; }},
          {"kitty", [](const app::Options& o) { return o.settings.graphics == Graphics::kitty; }},
          {"blocks", [](const app::Options& o) { return o.settings.graphics == Graphics::blocks; }}},
         "auto, sixel, kitty or blocks"},
    };
    const std::string text = app::usage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        // Grows into the exact text the usage must contain, for example "  --stdout
        // auto|console|file". The check after the loop also wants a space or newline behind it, so
        // an extra word in the usage, joined by another bar, fails too.
        std::string listed = std::string("  ") + c.option + " ";
        for (size_t i = 0; i < c.words.size(); ++i) {
            listed += (i == 0 ? "" : "|") + std::string(c.words[i].word);
            // Takes the next word of the list, wrapping at the end: for --stdout, auto is parsed
            // after console, console after file and file after auto. As the word before always
            // differs, a default value cannot pass for a parsed one, and a word that merely leaves
            // the setting alone is caught.
            const char* before = c.words[(i + 1) % c.words.size()].word;
            app::Options o;
            std::string error;
            ASSERT_EQ(parse({c.option, before, c.option, c.words[i].word}, o, error), app::Action::run) << error;
            EXPECT_TRUE(c.words[i].holds(o)) << c.words[i].word;
        }
        // The words end the option's head, before its help or on a line of their own.
        EXPECT_TRUE(text.find(listed + " ") != std::string::npos || text.find(listed + "\n") != std::string::npos)
            << listed << "\n"
            << text;
        app::Options o;
        std::string error;
        EXPECT_EQ(parse({c.option, "tv"}, o, error), app::Action::error);
        // The whole message is compared, so a word added to the parser's list but not to this
        // table shows up here.
        EXPECT_EQ(error, std::string("bad value 'tv' for option ") + c.option + ": " + c.refusal);
    }
}

TEST(Options, TheUsageListsEveryFrontendAndItsOptions) {
    const std::string text = app::usage();
    // "(window)" is not contained in "(window, terminal)", because the bracket must close right
    // after the word, so both forms have to appear in the usage.
    for (const char* part : {"auto|window|terminal|headless", "--keys-file", "--stdout", "-h, --help", "--scale N",
                             "1 to 16", "(window)", "--aspect 4:3|1:1", "(window, terminal)"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
}

}  // namespace
