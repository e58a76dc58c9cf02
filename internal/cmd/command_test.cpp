/*
 * Drives whole command lines through Execute over a small tree and checks the exit code, both
 * outputs and what the run function saw. TestTree builds the tree with one recording function
 * shared by its leaves, which fills a Seen owned by the test. RunTree supplies in-memory writers
 * and returns their text with the code. Most tests are tables of command lines, with a new Seen
 * and a new tree for each row so that no row depends on another.
 */
#include "internal/cmd/command.hpp"

#include <gtest/gtest.h>

#include "internal/cmd/exit.hpp"
#include "internal/cmd/testdata/review_test_support.hpp"

namespace kavenor::cmd {
namespace {

// What a run function saw, for the assertions.
struct Seen {
  // Stays empty when no run function was called, which the help and unknown name tests rely on.
  std::string command;
  std::vector<std::string> args;
  std::string base;
  // Starts at -1 rather than the declared default of 200, so a default read through the command
  // can be told from a field never filled.
  int64_t max_files = -1;
  bool gate = false;
  std::string profile;
  bool base_changed = false;
  bool max_files_changed = false;
};

// A small tree shaped like the real one: a root with a persistent option,
// a group without a run function, runnable leaves with typed options.
std::unique_ptr<Command> TestTree(Seen& seen, errors::Error fail_with = {}) {
  // The run functions keep a reference to seen, so it must outlive the tree; the tests declare it
  // first. An empty fail_with makes them succeed.
  auto root = std::make_unique<Command>("kavenor", "Root short", "Root long text.");
  root->PersistentOptions().AddString("profile", "", "config profile name");

  auto review = std::make_unique<Command>("review", "Run review", "Run review, long.");
  auto record = [&seen, fail_with](Command& cmd, const std::vector<std::string>& args) -> errors::Status {
    seen.command = cmd.CommandPath();
    seen.args = args;
    // The "?" marks a failed lookup, which would otherwise look the same as the empty default.
    seen.base = cmd.GetString("base").value_or("?");
    seen.max_files = cmd.GetInt("max-files").value_or(-1);
    seen.gate = cmd.GetBool("gate").value_or(false);
    seen.profile = cmd.GetString("profile").value_or("?");
    seen.base_changed = cmd.Changed("base");
    seen.max_files_changed = cmd.Changed("max-files");
    // Checked after the recording, so seen is filled even for a run that is made to fail.
    if (fail_with) return errors::Fail(fail_with);
    return cmd.Out().Write("ran " + cmd.Name() + "\n");
  };
  // Both leaves share one run function and the same options; only the recorded command path tells
  // which of them ran.
  for (const char* name : {"local", "ado"}) {
    auto leaf = std::make_unique<Command>(name, std::string("Review ") + name);
    leaf->Options().AddString("base", "", "Base revision");
    // A default other than zero, so that the help has a "(default 200)" to show and a value left
    // alone differs from 0.
    leaf->Options().AddInt("max-files", 200, "Maximum files from diff");
    leaf->Options().AddBool("gate", false, "Return non-zero when blocking findings exist");
    leaf->SetRun(record);
    if (std::string(name) == "ado") leaf->SetAliases({"azure"});
    AddCommand(*review, std::move(leaf));
  }
  // The leaves already point to review as their parent. Moving the unique_ptr passes on ownership
  // but leaves the Command at its address, so those pointers stay valid.
  AddCommand(*root, std::move(review));
  return root;
}

using reviewtest::CliRun;

// Goes through Execute rather than ExecuteCommand, so the exit code and the final "kavenor: " line
// are covered too. The writers end with this call, so their text is handed back in the result.
CliRun RunTree(Command& root, const std::vector<std::string>& args) {
  stream::StringWriter out;
  stream::StringWriter err;
  int code = Execute(root, args, out, err);
  return {code, out.text(), err.text()};
}

TEST(ExecuteTest, SelectsCommandsAndReadsOptions) {
  // Each row gives a command line and all that the run function should see. The expected command
  // uses the real name even when an alias was typed: "azure" gives "kavenor review ado". Numbers
  // are decimal, so "010" is 10 and not 8, and +9223372036854775807 is the largest int64_t that
  // fits. In "--max-files -1" the second word is a value, not an option. Once the leaf is chosen,
  // a further "local" is a plain argument.
  const struct {
    std::vector<std::string> args;
    std::string command;
    std::vector<std::string> positionals;
    std::string base;
    int64_t max_files;
    bool gate;
    std::string profile;
  } cases[] = {
      {{"review", "local"}, "kavenor review local", {}, "", 200, false, ""},
      {{"review", "local", "--base", "main", "--max-files=7", "--gate"}, "kavenor review local", {}, "main", 7, true, ""},
      // Persistent options before, between and after command names.
      {{"--profile", "ci", "review", "local"}, "kavenor review local", {}, "", 200, false, "ci"},
      {{"review", "--profile=ci", "local"}, "kavenor review local", {}, "", 200, false, "ci"},
      {{"review", "local", "--profile", "ci"}, "kavenor review local", {}, "", 200, false, "ci"},
      // A local option before the command name, with its value.
      {{"review", "--base", "x", "local"}, "kavenor review local", {}, "x", 200, false, ""},
      {{"review", "azure", "--gate=true"}, "kavenor review ado", {}, "", 200, true, ""},
      {{"review", "local", "--gate", "--gate=false"}, "kavenor review local", {}, "", 200, false, ""},
      {{"review", "local", "--max-files", "-1"}, "kavenor review local", {}, "", -1, false, ""},
      {{"review", "local", "--max-files=+9223372036854775807"}, "kavenor review local", {}, "", INT64_MAX, false, ""},
      {{"review", "local", "--max-files", "010"}, "kavenor review local", {}, "", 10, false, ""},
      // The last of a repeated option wins.
      {{"review", "local", "--base", "a", "--base", "b"}, "kavenor review local", {}, "b", 200, false, ""},
      // Extra positionals are handed over, not rejected; "--" ends options.
      {{"review", "local", "extra", "local"}, "kavenor review local", {"extra", "local"}, "", 200, false, ""},
      {{"review", "local", "--", "--base", "x"}, "kavenor review local", {"--base", "x"}, "", 200, false, ""},
  };
  for (const auto& c : cases) {
    Seen seen;
    auto root = TestTree(seen);
    CliRun outcome = RunTree(*root, c.args);
    // Added to each check, because a failure inside the loop would not otherwise say which row it
    // came from.
    std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(outcome.code, 0) << label << outcome.err;
    // Checked apart from the code, so a run that succeeds but still prints a complaint fails here.
    EXPECT_EQ(outcome.err, "") << label;
    EXPECT_EQ(seen.command, c.command) << label;
    EXPECT_EQ(seen.args, c.positionals) << label;
    EXPECT_EQ(seen.base, c.base) << label;
    EXPECT_EQ(seen.max_files, c.max_files) << label;
    EXPECT_EQ(seen.gate, c.gate) << label;
    EXPECT_EQ(seen.profile, c.profile) << label;
  }
}

TEST(ExecuteTest, ChangedMeansGivenWhateverTheValue) {
  Seen seen;
  auto root = TestTree(seen);
  // Both values equal their defaults, 200 and "", so only the changed flags can show that the
  // options were given. A failed run stops the test here, before the checks read a Seen that may
  // never have been filled.
  ASSERT_EQ(RunTree(*root, {"review", "local", "--max-files", "200", "--base="}).code, 0);
  EXPECT_TRUE(seen.max_files_changed);
  EXPECT_TRUE(seen.base_changed);
  EXPECT_EQ(seen.base, "");

  // Values and flags reset on a second run of the same tree.
  ASSERT_EQ(RunTree(*root, {"review", "local"}).code, 0);
  // The second run uses the same tree and the same Seen, so these flags turn false only if the run
  // function wrote them again and the options had been reset.
  EXPECT_FALSE(seen.max_files_changed);
  EXPECT_FALSE(seen.base_changed);
  EXPECT_EQ(seen.max_files, 200);
}

TEST(ExecuteTest, HelpAndGroupsSucceedWithHelpOnOutput) {
  // Covers the ways to end in help: no arguments, a help flag, only an option, and a group without
  // a subcommand. In "review -h local" the flag comes before the last name, yet the help is that
  // of local, the command finally selected.
  const struct {
    std::vector<std::string> args;
    std::string help_of;
  } cases[] = {
      {{}, "kavenor"},
      {{"--help"}, "kavenor"},
      {{"--profile", "x"}, "kavenor"},
      {{"review"}, "kavenor review"},
      {{"review", "local", "--help"}, "kavenor review local"},
      {{"review", "-h", "local"}, "kavenor review local"},
  };
  for (const auto& c : cases) {
    Seen seen;
    auto root = TestTree(seen);
    CliRun outcome = RunTree(*root, c.args);
    std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(outcome.code, 0) << label;
    EXPECT_EQ(outcome.err, "") << label;
    EXPECT_EQ(seen.command, "") << label << ": nothing may run";
    // The blank and bracket after the path match both "[flags]" and "[command]", so one check
    // serves leaves and groups. They also pin the path's end: the usage line "kavenor review
    // [command]" does not pass for "kavenor [".
    EXPECT_NE(outcome.out.find("\n  " + c.help_of + " ["), std::string::npos) << label << outcome.out;
  }
}

TEST(ExecuteTest, HelpTextLayout) {
  Seen seen;
  auto root = TestTree(seen);
  // Subcommands keep the order in which they were added, local before ado. The group declares no
  // options, so its Flags table holds only the help line, while profile comes from the root and is
  // listed as global.
  EXPECT_EQ(RunTree(*root, {"review", "--help"}).out,
            "Run review, long.\n"
            "\n"
            "Usage:\n"
            "  kavenor review [command]\n"
            "\n"
            "Available Commands:\n"
            "  local       Review local\n"
            "  ado         Review ado\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for review\n"
            "\n"
            "Global Flags:\n"
            "      --profile string   config profile name\n"
            "\n"
            "Use \"kavenor review [command] --help\" for more information about a command.\n");
  // A leaf built without a long text shows its short one on top. The flags are sorted by name,
  // with --help placed by its long name. Each table has its own column width, so the help text
  // under Global Flags starts further right than under Flags. Neither gate nor base shows a
  // default, since false and "" are left out.
  EXPECT_EQ(RunTree(*root, {"review", "ado", "--help"}).out,
            "Review ado\n"
            "\n"
            "Usage:\n"
            "  kavenor review ado [flags]\n"
            "\n"
            "Aliases:\n"
            "  ado, azure\n"
            "\n"
            "Flags:\n"
            "      --base string     Base revision\n"
            "      --gate            Return non-zero when blocking findings exist\n"
            "  -h, --help            help for ado\n"
            "      --max-files int   Maximum files from diff (default 200)\n"
            "\n"
            "Global Flags:\n"
            "      --profile string   config profile name\n");
}

TEST(ExecuteTest, FailuresAreReportedTwice) {
  const errors::Error blocked = errors::New("review blocked: blocking findings detected: 2");
  // Rows with a fail_with reach the run function and fail there; the others fail while the
  // arguments are read. Where two exit codes are nested, 5 around 3, the inner 3 is expected, and
  // an error without a code gives 1. 9223372036854775808 is one more than int64_t can hold, so it
  // is reported as out of range and not as no integer. An empty message means the exact text is
  // not compared.
  const struct {
    std::vector<std::string> args;
    errors::Error fail_with;
    int code;
    std::string message;
    std::string usage_of;
  } cases[] = {
      {{"review", "local", "--gate"}, withExitCode(1, blocked), 1, blocked.Text(), "kavenor review local [flags]"},
      {{"review", "local"}, withExitCode(5, errors::Wrap(withExitCode(3, blocked), "outer")), 3,
       "outer: " + blocked.Text(), "kavenor review local [flags]"},
      {{"review", "local"}, blocked, 1, blocked.Text(), "kavenor review local [flags]"},
      {{"review", "local", "--bogus"}, {}, 1, "The following argument was not expected: --bogus",
       "kavenor review local [flags]"},
      {{"review", "local", "--max-files", "many"}, {}, 1, "invalid argument \"many\" for \"--max-files\" option: not an integer",
       "kavenor review local [flags]"},
      {{"review", "local", "--max-files="}, {}, 1, "invalid argument \"\" for \"--max-files\" option: not an integer",
       "kavenor review local [flags]"},
      {{"review", "local", "--max-files", " 7"}, {}, 1, "invalid argument \" 7\" for \"--max-files\" option: not an integer",
       "kavenor review local [flags]"},
      {{"review", "local", "--max-files", "1.5"}, {}, 1, "invalid argument \"1.5\" for \"--max-files\" option: not an integer",
       "kavenor review local [flags]"},
      {{"review", "local", "--max-files", "9223372036854775808"}, {}, 1,
       "invalid argument \"9223372036854775808\" for \"--max-files\" option: value out of range",
       "kavenor review local [flags]"},
      {{"review", "local", "--base"}, {}, 1, "", "kavenor review local [flags]"},
      // A group rejects unknown options before it would show its help.
      {{"review", "--bogus", "local"}, {}, 1, "The following argument was not expected: --bogus",
       "kavenor review [command]"},
  };
  for (const auto& c : cases) {
    Seen seen;
    // For the rows with an empty error the run function would succeed, so their failure can only
    // come from the arguments.
    auto root = TestTree(seen, c.fail_with);
    CliRun outcome = RunTree(*root, c.args);
    std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(outcome.code, c.code) << label;
    // The usage printed with a failure belongs on the error writer; the output stays empty.
    EXPECT_EQ(outcome.out, "") << label;
    // "Error: <text>", the usage of the failing command, then the entry line.
    ASSERT_EQ(outcome.err.rfind("Error: ", 0), 0u) << label << outcome.err;
    // "Error: " is 7 characters long. find counts from the start of the text, so 7 is taken off to
    // get a length: in "Error: abc\n" the newline is at 10, which leaves 3. The check above makes
    // sure the prefix is there, as substr throws when it starts past the end.
    const std::string first_line = outcome.err.substr(7, outcome.err.find('\n') - 7);
    if (!c.message.empty()) {
      EXPECT_EQ(first_line, c.message) << label;
    }
    // Ties the usage to the command that failed: a bad option on the group shows the group's usage
    // even though "local" follows it.
    EXPECT_NE(outcome.err.find("\nUsage:\n  " + c.usage_of + "\n"), std::string::npos) << label << outcome.err;
    // The last line must repeat the first message word for word, after a blank line that ends the
    // usage.
    EXPECT_TRUE(outcome.err.ends_with("\n\nkavenor: " + first_line + "\n")) << label << outcome.err;
  }
}

// A name that is none of a group's subcommands fails like one under the
// root, so that a mistyped step never passes a pipeline by showing help.
TEST(ExecuteTest, UnknownCommandNamesFailWithTheHint) {
  // name is the word to be reported and group the command it was looked up under. A help flag does
  // not turn the failure into help, whether it stands before or after the bad name. With "locl
  // local" the first wrong word is reported although a valid one follows, and an empty argument
  // counts as a name too.
  const struct {
    std::vector<std::string> args;
    std::string name;
    std::string group;
  } cases[] = {
      {{"bogus", "--help"}, "bogus", "kavenor"},
      {{"review", "locl"}, "locl", "kavenor review"},
      {{"review", "locl", "--profile", "x"}, "locl", "kavenor review"},
      {{"--profile", "x", "review", "--help", "locl", "local"}, "locl", "kavenor review"},
      {{"review", ""}, "", "kavenor review"},
  };
  for (const auto& c : cases) {
    Seen seen;
    auto root = TestTree(seen);
    CliRun outcome = RunTree(*root, c.args);
    std::string label = ::testing::PrintToString(c.args);
    const std::string message = "unknown command \"" + c.name + "\" for \"" + c.group + "\"";
    EXPECT_EQ(outcome.code, 1) << label;
    EXPECT_EQ(outcome.out, "") << label;
    // The error text is compared whole, so the hint has to stand in place of the usage text that
    // other failures print.
    EXPECT_EQ(outcome.err, "Error: " + message + "\nRun '" + c.group + " --help' for usage.\nkavenor: " + message + "\n")
        << label;
    EXPECT_EQ(seen.command, "") << label << ": nothing may run";
  }
}

TEST(ExecuteTest, OptionLookupErrors) {
  Seen seen;
  auto root = TestTree(seen);
  ASSERT_EQ(RunTree(*root, {"review", "local"}).code, 0);
  // The tree owns both commands, so this reference is good only while root lives. FindChild
  // returns null for an unknown name, so the names here must match those in TestTree.
  Command& local = *root->FindChild("review")->FindChild("local");
  EXPECT_EQ(local.GetString("nope").error().Text(), "option accessed but not defined: nope");
  // The type asked for is named first and the declared one second.
  EXPECT_EQ(local.GetString("max-files").error().Text(), "trying to get string value of option of type int");
  EXPECT_EQ(local.GetBool("base").error().Text(), "trying to get bool value of option of type string");
  // Changed has no way to report an error, so an unknown name simply counts as not given.
  EXPECT_FALSE(local.Changed("nope"));
  // Persistent options of ancestors are visible from below, not the reverse.
  EXPECT_TRUE(local.GetString("profile"));
  EXPECT_FALSE(root->GetString("base"));
}

TEST(ExecuteTest, RunSeesInheritedWritersAndContext) {
  auto root = std::make_unique<Command>("kavenor", "root");
  // The context is set on the root only, so the leaf has to climb to its parent to find it.
  auto [ctx, cancel] = callctx::WithCancel(callctx::Context::Background());
  root->SetContext(ctx);
  auto leaf = std::make_unique<Command>("leaf", "leaf");
  bool saw_context = false;
  leaf->SetRun([&](Command& cmd, const std::vector<std::string>&) -> errors::Status {
    // Cancelled from inside the run, so that Canceled seen on the next line shows the leaf holds
    // this very context and not the fallback.
    cancel();
    saw_context = errors::Is(cmd.Context().Err(), callctx::Canceled());
    // A failed write ends the run with its error, which would show up as a nonzero code below.
    if (auto written = cmd.Err().Write("to err\n"); !written) return written;
    return cmd.Out().Write("to out\n");
  });
  AddCommand(*root, std::move(leaf));
  CliRun outcome = RunTree(*root, {"leaf"});
  EXPECT_EQ(outcome.code, 0);
  EXPECT_TRUE(saw_context);
  // The two texts differ, so swapped writers would be noticed. The leaf has none of its own and
  // gets both from the root.
  EXPECT_EQ(outcome.out, "to out\n");
  EXPECT_EQ(outcome.err, "to err\n");
}

}  // namespace
}  // namespace kavenor::cmd
