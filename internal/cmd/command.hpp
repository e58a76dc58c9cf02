// The command tree: nested commands with typed options, parsed with CLI11.
//
// Building a command:
//
//   auto local = std::make_unique<Command>("local", "Review a local diff and write findings.json");
//   local->Options().AddString("base", "", "Base revision");
//   local->Options().AddInt("max-files", 0, "Maximum files from diff");
//   local->Options().AddBool("gate", false, "Return non-zero when blocking findings exist");
//   local->SetRun([](Command& cmd, const std::vector<std::string>& args) -> errors::Status {
//     auto base = cmd.GetString("base");
//     if (cmd.Changed("max-files")) { ... }
//     return cmd.Out().Write("files=0\n");
//   });
//   AddCommand(review, std::move(local));
//
// Options have long names only ("--base"); every option may appear anywhere
// after the command names. Persistent options of a command are accepted by
// all its descendants. Positional arguments are passed to the run function;
// commands that do not use them ignore them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pkg/callctx/callctx.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/stream/stream.hpp"

namespace kavenor::cmd {

class Command;

using RunFunc = std::function<errors::Status(Command& cmd, const std::vector<std::string>& args)>;

enum class OptionType { kText, kInteger, kBoolean };

// One declared option and, after parsing, its value.
struct Option {
  std::string name;  // without the leading "--"
  std::string help;
  OptionType type = OptionType::kText;
  std::variant<std::string, int64_t, bool> default_value;
  std::variant<std::string, int64_t, bool> value;
  bool changed = false;  // given explicitly on the command line
};

// The options declared on one command (local or persistent).
class OptionSet {
 public:
  void AddString(std::string name, std::string default_value, std::string help);
  void AddInt(std::string name, int64_t default_value, std::string help);
  void AddBool(std::string name, bool default_value, std::string help);

  Option* Find(std::string_view name);
  const Option* Find(std::string_view name) const;
  std::vector<Option>& all() { return options_; }
  const std::vector<Option>& all() const { return options_; }

 private:
  std::vector<Option> options_;
};

class Command {
 public:
  // use: the command's name as typed; short_help: one line; long_help: shown
  // at the top of its help (the one-line text when empty).
  Command(std::string use, std::string short_help, std::string long_help = {});
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  const std::string& Name() const { return use_; }
  const std::string& Short() const { return short_; }
  const std::string& Long() const { return long_; }
  const std::vector<std::string>& Aliases() const { return aliases_; }
  void SetAliases(std::vector<std::string> aliases) { aliases_ = std::move(aliases); }

  // A command without a run function shows its help when selected.
  void SetRun(RunFunc run) { run_ = std::move(run); }
  bool Runnable() const { return static_cast<bool>(run_); }

  // Runs before the run function of this command or any descendant that
  // has no hook of its own (the nearest hook wins).
  void SetPersistentPreRun(RunFunc hook) { persistent_pre_run_ = std::move(hook); }

  // Options of this command only, and options its descendants inherit.
  OptionSet& Options() { return options_; }
  OptionSet& PersistentOptions() { return persistent_options_; }

  // Values after parsing. Lookup order: own options, own persistent
  // options, then the persistent options of each ancestor. An unknown name
  // or a different type is an error.
  errors::Result<std::string> GetString(std::string_view name) const;
  errors::Result<int64_t> GetInt(std::string_view name) const;
  errors::Result<bool> GetBool(std::string_view name) const;
  // Whether the option was given on the command line (whatever its value);
  // false for an unknown name.
  bool Changed(std::string_view name) const;
  const Option* LookupOption(std::string_view name) const;

  Command* Parent() const { return parent_; }
  const std::vector<std::unique_ptr<Command>>& Commands() const { return children_; }
  // The child whose name or alias is name, or null.
  Command* FindChild(std::string_view name) const;
  // Names from the root down, joined by blanks ("kavenor review local").
  std::string CommandPath() const;

  // Output writer (standard output unless set here or on an ancestor) and
  // error writer (standard error likewise).
  stream::Writer& Out() const;
  stream::Writer& Err() const;
  void SetOut(stream::Writer& out) { out_ = &out; }
  void SetErr(stream::Writer& err) { err_ = &err; }

  // Call context for the run (inherited from ancestors; background if none).
  const callctx::Context& Context() const;
  void SetContext(callctx::Context ctx) { ctx_ = std::move(ctx); }

  // Help: long (or short) text, a blank line, then the usage text.
  std::string HelpText() const;
  // Usage: how to call the command, its subcommands, options and inherited
  // options.
  std::string UsageText() const;

 private:
  friend void AddCommand(Command& parent, std::unique_ptr<Command> child);
  friend class Executor;

  std::string use_;
  std::string short_;
  std::string long_;
  std::vector<std::string> aliases_;
  RunFunc run_;
  RunFunc persistent_pre_run_;
  OptionSet options_;
  OptionSet persistent_options_;
  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  stream::Writer* out_ = nullptr;
  stream::Writer* err_ = nullptr;
  std::optional<callctx::Context> ctx_;
};

// Attaches child below parent; children keep the order in which they are
// added (help lists them in that order).
void AddCommand(Command& parent, std::unique_ptr<Command> child);

// Parses args (without the program name) against the tree under root, runs
// the selected command and returns its result. On failure the parser's
// report is written to root's error writer first: "Error: <text>" and the
// usage of the failing command, or, for a name that is none of the
// subcommands of a command without a run function, the message and
// "Run '<command path> --help' for usage.". Help requests and commands
// without a run function print help to the output writer and succeed.
errors::Status ExecuteCommand(Command& root, const std::vector<std::string>& args);

// The whole process behaviour over a given tree: writers set on root,
// ExecuteCommand, then "kavenor: <text>" on err for a failure. Returns the
// exit code (0, or the code carried by the error chain, else 1).
int Execute(Command& root, const std::vector<std::string>& args, stream::Writer& out, stream::Writer& err);

// Same over a fresh NewRootCommand() whose commands run under ctx; used by
// main with the context that ends on SIGINT and SIGTERM.
int Execute(const std::vector<std::string>& args, stream::Writer& out, stream::Writer& err,
            const callctx::Context& ctx = callctx::Context::Background());

}  // namespace kavenor::cmd
