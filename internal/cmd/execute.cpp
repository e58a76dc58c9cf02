// Runs one command line against a command tree. Command names are resolved
// here (so that options may stand before or after them and unknown names can
// be told apart from extra arguments); CLI11 then parses the options of the
// selected command.
#include <algorithm>
#include <charconv>
#include <expected>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "internal/cmd/command.hpp"
#include "internal/cmd/credentials.hpp"
#include "internal/cmd/exit.hpp"
#include "internal/cmd/root.hpp"
#include "pkg/text/text.hpp"

namespace kavenor::cmd {
namespace {

// A whole decimal 64-bit integer with an optional sign, nothing else.
std::expected<int64_t, std::string> parseInteger(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::result_out_of_range) return std::unexpected("value out of range");
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
    return std::unexpected("not an integer");
  }
  return value;
}

}  // namespace

class Executor {
 public:
  explicit Executor(Command& root) : root_(root) {}

  errors::Status Execute(const std::vector<std::string>& args) {
    std::vector<std::string> rest;
    std::optional<std::string> unknown_name;
    Command& target = resolve(args, rest, unknown_name);

    // A command that only groups others has no use for a name that is none
    // of them: showing its help would let a mistyped step pass a pipeline.
    if (unknown_name && !target.Runnable()) {
      const std::string path = target.CommandPath();
      errors::Error err = errors::Errorf("unknown command {} for {}", text::Quote(*unknown_name), text::Quote(path));
      reportQuietly(target, fmt::format("Error: {}\nRun '{} --help' for usage.\n", err.Text(), path));
      return errors::Fail(err);
    }

    std::vector<std::string> positionals;
    bool help = false;
    if (errors::Error err = parse(target, rest, positionals, help)) return fail(target, err);
    if (help || !target.Runnable()) {
      if (auto written = target.Out().Write(target.HelpText()); !written) return fail(target, written.error());
      return {};
    }
    if (const RunFunc* hook = preRunHook(target)) {
      if (auto status = (*hook)(target, positionals); !status) return fail(target, status.error());
    }
    if (auto status = target.run_(target, positionals); !status) return fail(target, status.error());
    return {};
  }

 private:
  // Walks args for command names the way users type them: option values
  // are skipped (an option not known as a switch is taken to have one), the
  // first name that is not a subcommand ends the walk, and so does "--".
  Command& resolve(const std::vector<std::string>& args, std::vector<std::string>& rest,
                   std::optional<std::string>& unknown_name) {
    Command* cmd = &root_;
    bool walking = true;
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& arg = args[i];
      if (!walking || arg == "--") {
        walking = false;
        rest.push_back(arg);
        continue;
      }
      if (arg.size() > 1 && arg[0] == '-') {
        rest.push_back(arg);
        if (arg.find('=') == std::string::npos && takesValue(*cmd, arg) && i + 1 < args.size()) {
          rest.push_back(args[++i]);
        }
        continue;
      }
      if (Command* child = cmd->FindChild(arg)) {
        cmd = child;
        continue;
      }
      unknown_name = arg;
      walking = false;
      rest.push_back(arg);
    }
    return *cmd;
  }

  static bool takesValue(const Command& cmd, const std::string& arg) {
    if (arg == "-h" || arg == "--help") return false;
    if (arg.rfind("--", 0) != 0) return arg.size() == 2;
    const Option* option = cmd.LookupOption(std::string_view(arg).substr(2));
    return option == nullptr || option->type != OptionType::kBoolean;
  }

  // Every option visible to target: its own, its persistent ones and those
  // of its ancestors.
  static std::vector<Option*> visibleOptions(Command& target) {
    std::vector<Option*> visible;
    for (Option& option : target.options_.all()) visible.push_back(&option);
    for (Command* cmd = &target; cmd != nullptr; cmd = cmd->parent_) {
      for (Option& option : cmd->persistent_options_.all()) visible.push_back(&option);
    }
    return visible;
  }

  static errors::Error parse(Command& target, const std::vector<std::string>& rest,
                             std::vector<std::string>& positionals, bool& help) {
    std::vector<Option*> options = visibleOptions(target);
    try {
      CLI::App app("", target.CommandPath());
      app.set_help_flag();
      app.add_flag("-h,--help", help);
      app.add_option("args", positionals);
      std::vector<std::pair<Option*, CLI::Option*>> bound;
      // Integers are converted here: CLI11 would read "" as 0 and clamp
      // values out of range.
      std::vector<std::string> integer_texts(options.size());
      for (Option* option : options) {
        option->value = option->default_value;
        option->changed = false;
        const std::string flag = "--" + option->name;
        CLI::Option* cli = nullptr;
        switch (option->type) {
          case OptionType::kText:
            cli = app.add_option(flag, std::get<std::string>(option->value));
            break;
          case OptionType::kInteger:
            cli = app.add_option(flag, integer_texts[bound.size()]);
            break;
          case OptionType::kBoolean:
            cli = app.add_flag(flag, std::get<bool>(option->value));
            break;
        }
        // A repeated option keeps its last value, as users of other tools expect.
        cli->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        bound.emplace_back(option, cli);
      }
      // CLI11 consumes its argument vector from the back.
      std::vector<std::string> reversed = splitEmptyValues(target, rest);
      std::reverse(reversed.begin(), reversed.end());
      app.parse(reversed);
      for (size_t i = 0; i < bound.size(); ++i) {
        auto& [option, cli] = bound[i];
        option->changed = cli->count() > 0;
        if (option->changed && option->type == OptionType::kInteger) {
          auto number = parseInteger(integer_texts[i]);
          if (!number) {
            return errors::Errorf("invalid argument {} for \"--{}\" option: {}", text::Quote(integer_texts[i]),
                                  option->name, number.error());
          }
          option->value = *number;
        }
      }
    } catch (const CLI::Error& e) {
      return errors::New(e.what());
    }
    return {};
  }

  // CLI11 reads "--name=" as a missing value; users mean the empty text
  // ("--language=" selects the configured language).
  static std::vector<std::string> splitEmptyValues(const Command& target, const std::vector<std::string>& rest) {
    std::vector<std::string> args;
    for (size_t i = 0; i < rest.size(); ++i) {
      const std::string& arg = rest[i];
      if (arg == "--") {
        args.insert(args.end(), rest.begin() + static_cast<std::ptrdiff_t>(i), rest.end());
        break;
      }
      const Option* option = nullptr;
      if (arg.size() > 3 && arg.starts_with("--") && arg.back() == '=') {
        option = target.LookupOption(std::string_view(arg).substr(2, arg.size() - 3));
      }
      if (option != nullptr && option->type != OptionType::kBoolean) {
        args.push_back(arg.substr(0, arg.size() - 1));
        args.emplace_back();
      } else {
        args.push_back(arg);
      }
    }
    return args;
  }

  static const RunFunc* preRunHook(const Command& target) {
    for (const Command* cmd = &target; cmd != nullptr; cmd = cmd->parent_) {
      if (cmd->persistent_pre_run_) return &cmd->persistent_pre_run_;
    }
    return nullptr;
  }

  // The parser's report: the error line, then how to use the command.
  static std::unexpected<errors::Error> fail(const Command& target, errors::Error err) {
    reportQuietly(target, "Error: " + err.Text() + "\n" + target.UsageText() + "\n");
    return errors::Fail(std::move(err));
  }

  // A report that cannot be written has nowhere else to go.
  static void reportQuietly(const Command& target, const std::string& report) {
    [[maybe_unused]] auto ignored = target.Err().Write(report);
  }

  Command& root_;
};

errors::Status ExecuteCommand(Command& root, const std::vector<std::string>& args) {
  return Executor(root).Execute(args);
}

int Execute(Command& root, const std::vector<std::string>& args, stream::Writer& out, stream::Writer& err) {
  // Everything the run writes, the parser's report, the final line and the
  // agent programs' standard error included, goes through one set of
  // secrets, which grows as the run learns its credentials.
  auto secrets = std::make_shared<redact::Secrets>();
  redact::LearnFromEnvironment(*secrets);
  auto masked_out = std::make_shared<redact::Writer>(out, secrets);
  auto masked_err = std::make_shared<redact::Writer>(err, secrets);
  const callctx::Context outer = root.Context();
  root.SetOut(*masked_out);
  root.SetErr(*masked_err);
  root.SetContext(redact::WithScope(outer, redact::Scope{secrets, masked_err}));

  auto status = ExecuteCommand(root, args);
  int code = 0;
  if (!status) {
    [[maybe_unused]] auto ignored = masked_err->Write(fmt::format("kavenor: {}\n", status.error().Text()));
    // A failure is never reported as success, even one without a text.
    code = std::max(ExitCodeOf(status.error()), 1);
  }
  [[maybe_unused]] auto out_flushed = masked_out->Flush();
  [[maybe_unused]] auto err_flushed = masked_err->Flush();
  root.SetOut(out);
  root.SetErr(err);
  root.SetContext(outer);
  return code;
}

int Execute(const std::vector<std::string>& args, stream::Writer& out, stream::Writer& err,
            const callctx::Context& ctx) {
  std::unique_ptr<Command> root = NewRootCommand();
  root->SetContext(ctx);
  return Execute(*root, args, out, err);
}

}  // namespace kavenor::cmd
