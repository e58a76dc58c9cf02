/*
 * Keeps the tree of commands, answers option lookups on it and writes its help. The three Add
 * methods feed one helper, so an option's type tag and the kind of value it holds agree, and the
 * typed getters rely on that. Lookups of options, writers and context start at the command itself
 * and climb the parent pointers, so the nearest setting wins. Help text is built from the same
 * option records: each becomes a left and a right part, which are then sorted and aligned as one
 * table.
 */
#include "internal/cmd/command.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "pkg/text/text.hpp"

namespace kavenor::cmd {
namespace {

// These words appear both in help and in the errors about a wrong type, so changing one changes
// both.
const char* typeName(OptionType type) {
  switch (type) {
    case OptionType::kText:
      return "string";
    case OptionType::kInteger:
      return "int";
    case OptionType::kBoolean:
      return "bool";
  }
  return "";
}

void addOption(std::vector<Option>& options, std::string name, OptionType type,
               std::variant<std::string, int64_t, bool> default_value, std::string help) {
  Option option;
  option.name = std::move(name);
  option.help = std::move(help);
  option.type = type;
  // The default is copied here and moved only on the next line; in the other order it would be
  // read after the move. Until something sets it, value therefore equals the default.
  option.default_value = default_value;
  option.value = std::move(default_value);
  options.push_back(std::move(option));
}

template <class T>
errors::Result<T> valueAs(const Command& cmd, std::string_view name, OptionType type) {
  const Option* option = cmd.LookupOption(name);
  if (option == nullptr) return errors::Fail(errors::Errorf("option accessed but not defined: {}", name));
  // The tag is checked before std::get, which throws std::bad_variant_access when the variant
  // holds another type. T and type must name the same kind, as the three getters do.
  if (option->type != type) {
    return errors::Fail(
        errors::Errorf("trying to get {} value of option of type {}", typeName(type), typeName(option->type)));
  }
  return std::get<T>(option->value);
}

// One line of an option table, split where the help column starts.
struct OptionLine {
  std::string left;
  std::string right;
};

OptionLine describe(const Option& option) {
  OptionLine line;
  // Six blanks put "--" in the same column as in "  -h, --help".
  line.left = "      --" + option.name;
  if (option.type != OptionType::kBoolean) line.left += std::string(" ") + typeName(option.type);
  line.right = option.help;
  // A default of "", 0 or false is left out of the help. The value is compared with an empty one
  // of its own type, so max-files with 200 gets " (default 200)" and gate with false gets nothing.
  const bool zero_default = std::visit(
      [](const auto& value) { return value == std::remove_cvref_t<decltype(value)>{}; }, option.default_value);
  if (!zero_default) {
    if (const auto* text = std::get_if<std::string>(&option.default_value)) {
      line.right += " (default " + text::Quote(*text) + ")";
    } else if (const auto* number = std::get_if<int64_t>(&option.default_value)) {
      line.right += fmt::format(" (default {})", *number);
    } else {
      // Only a boolean gets here, and since false counts as zero it can only be true.
      line.right += " (default true)";
    }
  }
  return line;
}

// Options sorted by name in two aligned columns.
std::string optionTable(std::vector<OptionLine> lines) {
  std::sort(lines.begin(), lines.end(), [](const OptionLine& a, const OptionLine& b) {
    // The key starts at "--", so the leading "-h, " does not count and --help sorts between --gate
    // and --max-files. Each left part must contain "--", or substr throws.
    auto name = [](const OptionLine& l) { return l.left.substr(l.left.find("--")); };
    return name(a) < name(b);
  });
  size_t width = 0;
  for (const OptionLine& line : lines) width = std::max(width, line.left.size());
  std::string table;
  for (const OptionLine& line : lines) {
    table += line.left;
    // At least three blanks separate the columns. With "      --max-files int" as the widest at
    // 21, "      --gate" at 12 gets 21 - 12 + 3 = 12 blanks.
    table.append(width - line.left.size() + 3, ' ');
    table += line.right;
    table += '\n';
  }
  return table;
}

}  // namespace

void OptionSet::AddString(std::string name, std::string default_value, std::string help) {
  addOption(options_, std::move(name), OptionType::kText, std::move(default_value), std::move(help));
}

void OptionSet::AddInt(std::string name, int64_t default_value, std::string help) {
  addOption(options_, std::move(name), OptionType::kInteger, default_value, std::move(help));
}

void OptionSet::AddBool(std::string name, bool default_value, std::string help) {
  addOption(options_, std::move(name), OptionType::kBoolean, default_value, std::move(help));
}

// The first match wins. The pointer leads into the vector, so adding another option to this set
// may invalidate it.
Option* OptionSet::Find(std::string_view name) {
  for (Option& option : options_) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

const Option* OptionSet::Find(std::string_view name) const { return const_cast<OptionSet*>(this)->Find(name); }

Command::Command(std::string use, std::string short_help, std::string long_help)
    : use_(std::move(use)), short_(std::move(short_help)), long_(std::move(long_help)) {}

void AddCommand(Command& parent, std::unique_ptr<Command> child) {
  // The parent is kept as a plain pointer, so it must outlive its children's use of it. It is set
  // before the move, after which child is null.
  child->parent_ = &parent;
  parent.children_.push_back(std::move(child));
}

const Option* Command::LookupOption(std::string_view name) const {
  // A command's local options come first and hide a persistent one of the same name. The loop
  // looks only at persistent options, so a parent's local options stay invisible to its children.
  if (const Option* own = options_.Find(name)) return own;
  for (const Command* cmd = this; cmd != nullptr; cmd = cmd->parent_) {
    if (const Option* inherited = cmd->persistent_options_.Find(name)) return inherited;
  }
  return nullptr;
}

errors::Result<std::string> Command::GetString(std::string_view name) const {
  return valueAs<std::string>(*this, name, OptionType::kText);
}

errors::Result<int64_t> Command::GetInt(std::string_view name) const {
  return valueAs<int64_t>(*this, name, OptionType::kInteger);
}

errors::Result<bool> Command::GetBool(std::string_view name) const {
  return valueAs<bool>(*this, name, OptionType::kBoolean);
}

bool Command::Changed(std::string_view name) const {
  const Option* option = LookupOption(name);
  return option != nullptr && option->changed;
}

// Children are tried in the order added, each by name and then by aliases, so an alias of an
// earlier child beats the name of a later one.
Command* Command::FindChild(std::string_view name) const {
  for (const auto& child : children_) {
    if (child->use_ == name) return child.get();
    if (std::find(child->aliases_.begin(), child->aliases_.end(), name) != child->aliases_.end()) return child.get();
  }
  return nullptr;
}

std::string Command::CommandPath() const {
  if (parent_ == nullptr) return use_;
  return parent_->CommandPath() + " " + use_;
}

// The nearest command with a writer wins. Writers are not owned, so one that was set must stay
// alive while it can be reached here.
stream::Writer& Command::Out() const {
  for (const Command* cmd = this; cmd != nullptr; cmd = cmd->parent_) {
    if (cmd->out_ != nullptr) return *cmd->out_;
  }
  return stream::Stdout();
}

stream::Writer& Command::Err() const {
  for (const Command* cmd = this; cmd != nullptr; cmd = cmd->parent_) {
    if (cmd->err_ != nullptr) return *cmd->err_;
  }
  return stream::Stderr();
}

const callctx::Context& Command::Context() const {
  for (const Command* cmd = this; cmd != nullptr; cmd = cmd->parent_) {
    if (cmd->ctx_) return *cmd->ctx_;
  }
  // The fallback is static because a reference to it is returned and must stay valid after the
  // call.
  static const callctx::Context background = callctx::Context::Background();
  return background;
}

std::string Command::HelpText() const {
  const std::string& about = long_.empty() ? short_ : long_;
  std::string text;
  if (!about.empty()) text = about + "\n\n";
  return text + UsageText();
}

// Each section opens with its own line breaks and leaves none at its end, so the text closes with
// exactly one newline whichever sections are present.
std::string Command::UsageText() const {
  std::string text = "Usage:";
  if (Runnable()) text += "\n  " + CommandPath() + " [flags]";
  if (!children_.empty()) text += "\n  " + CommandPath() + " [command]";

  if (!aliases_.empty()) {
    text += "\n\nAliases:\n  " + use_;
    for (const std::string& alias : aliases_) text += ", " + alias;
  }

  if (!children_.empty()) {
    // The name column is at least 11 wide and grows with longer names: "local" gets 6 blanks of
    // padding and one more as separator.
    size_t width = 11;
    for (const auto& child : children_) width = std::max(width, child->use_.size());
    text += "\n\nAvailable Commands:";
    for (const auto& child : children_) text += fmt::format("\n  {:<{}} {}", child->use_, width, child->short_);
  }

  std::vector<OptionLine> local;
  for (const Option& option : options_.all()) local.push_back(describe(option));
  for (const Option& option : persistent_options_.all()) local.push_back(describe(option));
  // This line is added by hand, so the table is never empty and the pop_back below always has a
  // final newline to drop.
  local.push_back({"  -h, --help", "help for " + use_});
  text += "\n\nFlags:\n" + optionTable(std::move(local));
  text.pop_back();

  std::vector<OptionLine> inherited;
  // Starts at the parent, because the command's own persistent options are already listed under
  // Flags.
  for (const Command* cmd = parent_; cmd != nullptr; cmd = cmd->parent_) {
    for (const Option& option : cmd->persistent_options_.all()) inherited.push_back(describe(option));
  }
  if (!inherited.empty()) {
    text += "\n\nGlobal Flags:\n" + optionTable(std::move(inherited));
    text.pop_back();
  }

  if (!children_.empty()) {
    text += "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  }
  return text + "\n";
}

}  // namespace kavenor::cmd
