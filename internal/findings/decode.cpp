// Reading the bundle's JSON text as a stream of values, straight into the
// records: a bundle comes from outside, and a document tree of it would take
// dozens of times the file's size (an element "{}" costs three bytes of text
// but a whole record in memory). The reader that validates as it goes keeps
// no record past the first invalid one, so what it holds is bounded by the
// smallest text a valid record can have.
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "internal/findings/decode.hpp"
#include "internal/findings/validate_record.hpp"
#include "pkg/jsontext/jsontext.hpp"

namespace kavenor::findings {
namespace {

enum class Type { kString, kInt64, kFloat64, kBool, kStringList, kFiles, kFindings };

std::string_view TypeName(Type type) {
  switch (type) {
    case Type::kString: return "string";
    case Type::kInt64: return "int64";
    case Type::kFloat64: return "float64";
    case Type::kBool: return "bool";
    case Type::kStringList: return "[]string";
    case Type::kFiles: return "[]ReviewedFile";
    case Type::kFindings: return "[]Finding";
  }
  return "";
}

// Where a decoded value goes: exactly one of the pointers is set.
struct Target {
  std::string_view name;
  Type type;
  std::string* text = nullptr;
  int64_t* integer = nullptr;
  double* number = nullptr;
  bool* flag = nullptr;
  std::vector<std::string>* list = nullptr;
};

// Keys match their fields without regard to ASCII case; of several keys for
// one field the last wins, as the document is read member by member.
std::optional<Target> BundleField(std::string_view key, FindingsBundle& b) {
  const Target fields[] = {
      {.name = "version", .type = Type::kString, .text = &b.Version},
      {.name = "review_id", .type = Type::kString, .text = &b.ReviewID},
      {.name = "base_sha", .type = Type::kString, .text = &b.BaseSHA},
      {.name = "head_sha", .type = Type::kString, .text = &b.HeadSHA},
      {.name = "language", .type = Type::kString, .text = &b.Language},
      {.name = "review_checks", .type = Type::kStringList, .list = &b.ReviewChecks},
      {.name = "change_summary", .type = Type::kStringList, .list = &b.ChangeSummary},
      {.name = "files", .type = Type::kFiles},
      {.name = "findings", .type = Type::kFindings},
  };
  for (const Target& field : fields) {
    if (jsontext::KeyMatches(key, field.name)) return field;
  }
  return std::nullopt;
}

std::optional<Target> FileField(std::string_view key, ReviewedFile& f) {
  if (jsontext::KeyMatches(key, "path")) return Target{.name = "path", .type = Type::kString, .text = &f.Path};
  if (jsontext::KeyMatches(key, "status")) return Target{.name = "status", .type = Type::kString, .text = &f.Status};
  return std::nullopt;
}

std::optional<Target> FindingField(std::string_view key, Finding& f) {
  const Target fields[] = {
      {.name = "id", .type = Type::kString, .text = &f.ID},
      {.name = "review_id", .type = Type::kString, .text = &f.ReviewID},
      {.name = "rule_id", .type = Type::kString, .text = &f.RuleID},
      {.name = "category", .type = Type::kString, .text = &f.Category},
      {.name = "severity", .type = Type::kString, .text = &f.Severity},
      {.name = "confidence", .type = Type::kFloat64, .number = &f.Confidence},
      {.name = "path", .type = Type::kString, .text = &f.Path},
      {.name = "start_line", .type = Type::kInt64, .integer = &f.StartLine},
      {.name = "end_line", .type = Type::kInt64, .integer = &f.EndLine},
      {.name = "title", .type = Type::kString, .text = &f.Title},
      {.name = "message", .type = Type::kString, .text = &f.Message},
      {.name = "evidence", .type = Type::kString, .text = &f.Evidence},
      {.name = "suggestion", .type = Type::kString, .text = &f.Suggestion},
      {.name = "blocking", .type = Type::kBool, .flag = &f.Blocking},
      {.name = "provider", .type = Type::kString, .text = &f.Provider},
  };
  for (const Target& field : fields) {
    if (jsontext::KeyMatches(key, field.name)) return field;
  }
  return std::nullopt;
}

// One scalar as it arrived.
struct Scalar {
  explicit Scalar(std::string_view k) : kind(k) {}
  std::string_view kind;  // "string", "number", "bool" or "null"
  std::string* text = nullptr;
  std::optional<int64_t> integer;  // a whole number that fits
  bool whole = false;              // written without fraction or exponent
  double number = 0;
  bool flag = false;
};

class BundleDecoder final : public jsontext::EventHandler {
 public:
  BundleDecoder(FindingsBundle& bundle, RecordChecks checks) : bundle_(bundle), checks_(checks) {}

  // The first decoding error, which ends the keeping of values.
  const errors::Error& error() const { return error_; }
  const errors::Error& file_invalid() const { return file_invalid_; }
  const errors::Error& finding_invalid() const { return finding_invalid_; }

  bool null() override { return scalar(Scalar{"null"}); }
  bool boolean(bool value) override {
    Scalar s{"bool"};
    s.flag = value;
    return scalar(s);
  }
  bool number_integer(number_integer_t value) override {
    Scalar s{"number"};
    s.integer = value;
    s.whole = true;
    s.number = static_cast<double>(value);
    return scalar(s);
  }
  bool number_unsigned(number_unsigned_t value) override {
    Scalar s{"number"};
    if (value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) s.integer = static_cast<int64_t>(value);
    s.whole = true;
    s.number = static_cast<double>(value);
    return scalar(s);
  }
  bool number_float(number_float_t value, const string_t&) override {
    Scalar s{"number"};
    s.number = value;
    return scalar(s);
  }
  bool string(string_t& value) override {
    Scalar s{"string"};
    s.text = &value;
    return scalar(s);
  }
  bool binary(binary_t&) override { return true; }  // JSON text has none
  // ParseEvents reports syntax errors itself.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  bool start_object(std::size_t) override { return container("object"); }
  bool start_array(std::size_t) override { return container("array"); }
  bool end_object() override { return end(); }
  bool end_array() override { return end(); }

  bool key(string_t& name) override {
    if (done()) return true;
    switch (frames_.back()) {
      case Frame::kBundle: target_ = BundleField(name, bundle_); break;
      case Frame::kFile: target_ = FileField(name, file_); break;
      case Frame::kFinding: target_ = FindingField(name, finding_); break;
      default: break;
    }
    return true;
  }

 private:
  enum class Frame { kBundle, kStringList, kFiles, kFindings, kFile, kFinding };

  // Once an error is known only the syntax is still checked; skipped
  // containers are only counted.
  bool done() const { return static_cast<bool>(error_) || skipped_ > 0; }

  bool fail(errors::Error err) {
    error_ = std::move(err);
    return true;
  }

  bool skip() {
    ++skipped_;
    return true;
  }

  bool scalar(const Scalar& value) {
    if (done()) return true;
    if (frames_.empty()) {
      // A null document leaves the bundle empty.
      if (value.kind == "null") return true;
      return fail(errors::Errorf("json: cannot decode {} into value of type FindingsBundle", value.kind));
    }
    switch (frames_.back()) {
      case Frame::kBundle:
      case Frame::kFile:
      case Frame::kFinding: return field(value);
      case Frame::kStringList:
        if (value.kind == "null") {
          list_->emplace_back();
        } else if (value.text != nullptr) {
          list_->push_back(std::move(*value.text));
        } else {
          return fail(jsontext::CannotDecode(value.kind, list_name_, "string"));
        }
        return true;
      case Frame::kFiles:
      case Frame::kFindings: {
        const bool files = frames_.back() == Frame::kFiles;
        // A null element is an empty record.
        if (value.kind != "null") return fail(jsontext::CannotDecode(value.kind, list_name_, recordType(files)));
        if (files) {
          file_ = ReviewedFile{};
          keepFile();
        } else {
          finding_ = Finding{};
          keepFinding();
        }
        return true;
      }
    }
    return true;
  }

  // A scalar for the member named by the last key of an object.
  bool field(const Scalar& value) {
    if (!target_ || value.kind == "null") return true;  // unknown keys and nulls leave fields alone
    const Target& t = *target_;
    switch (t.type) {
      case Type::kString:
        if (value.text == nullptr) break;
        *t.text = std::move(*value.text);
        return true;
      case Type::kInt64:
        // Fractions, exponents and integers beyond 64 bits are refused.
        if (!value.whole || !value.integer) break;
        *t.integer = *value.integer;
        return true;
      case Type::kFloat64:
        if (value.kind != "number") break;
        *t.number = value.number;
        return true;
      case Type::kBool:
        if (value.kind != "bool") break;
        *t.flag = value.flag;
        return true;
      default:
        break;
    }
    return fail(jsontext::CannotDecode(value.kind, t.name, TypeName(t.type)));
  }

  bool container(std::string_view kind) {
    if (error_) return true;
    if (skipped_ > 0) return skip();
    if (frames_.empty()) {
      if (kind == "object") return push(Frame::kBundle);
      fail(errors::Errorf("json: cannot decode {} into value of type FindingsBundle", kind));
      return true;
    }
    switch (frames_.back()) {
      case Frame::kBundle:
      case Frame::kFile:
      case Frame::kFinding: {
        if (!target_) return skip();
        const Target t = *target_;
        target_.reset();
        if (kind == "array" && t.type == Type::kStringList) {
          list_ = t.list;
          list_->clear();
          list_name_ = t.name;
          return push(Frame::kStringList);
        }
        if (kind == "array" && (t.type == Type::kFiles || t.type == Type::kFindings)) {
          list_name_ = t.name;
          if (t.type == Type::kFiles) {
            bundle_.Files.clear();
            file_invalid_ = {};
            return push(Frame::kFiles);
          }
          bundle_.Findings.clear();
          finding_invalid_ = {};
          return push(Frame::kFindings);
        }
        return fail(jsontext::CannotDecode(kind, t.name, TypeName(t.type)));
      }
      case Frame::kStringList: return fail(jsontext::CannotDecode(kind, list_name_, "string"));
      case Frame::kFiles:
      case Frame::kFindings: {
        const bool files = frames_.back() == Frame::kFiles;
        if (kind != "object") return fail(jsontext::CannotDecode(kind, list_name_, recordType(files)));
        if (files) {
          file_ = ReviewedFile{};
          return push(Frame::kFile);
        }
        finding_ = Finding{};
        return push(Frame::kFinding);
      }
    }
    return true;
  }

  bool end() {
    if (error_) return true;
    if (skipped_ > 0) {
      --skipped_;
      return true;
    }
    const Frame closed = frames_.back();
    frames_.pop_back();
    target_.reset();
    if (closed == Frame::kFile) keepFile();
    if (closed == Frame::kFinding) keepFinding();
    return true;
  }

  bool push(Frame frame) {
    frames_.push_back(frame);
    target_.reset();
    return true;
  }

  static std::string_view recordType(bool files) { return files ? "ReviewedFile" : "Finding"; }

  void keepFile() { keep(file_, bundle_.Files, file_invalid_, ValidateFile); }
  void keepFinding() { keep(finding_, bundle_.Findings, finding_invalid_, ValidateFinding); }

  // Validating, nothing is kept after the first invalid record of a list.
  template <class Record>
  void keep(Record& record, std::vector<Record>& list, errors::Error& invalid,
            errors::Status (*validate)(const Record&)) {
    if (checks_ == RecordChecks::kValidate) {
      if (invalid) return;
      if (auto valid = validate(record); !valid) {
        invalid = valid.error();
        return;
      }
    }
    list.push_back(std::move(record));
  }

  FindingsBundle& bundle_;
  const RecordChecks checks_;
  // Containers being decoded, outermost first; at most bundle, list, record.
  std::vector<Frame> frames_;
  int64_t skipped_ = 0;  // depth inside a container whose values are not kept
  std::optional<Target> target_;
  std::vector<std::string>* list_ = nullptr;
  std::string_view list_name_;
  ReviewedFile file_;
  Finding finding_;
  errors::Error error_;
  errors::Error file_invalid_;
  errors::Error finding_invalid_;
};

}  // namespace

errors::Result<FindingsBundle> decodeBundle(std::string_view text, RecordChecks checks) {
  FindingsBundle bundle;
  BundleDecoder decoder(bundle, checks);
  if (auto parsed = jsontext::ParseEvents(text, decoder); !parsed) return errors::Fail(parsed.error());
  if (decoder.error()) return errors::Fail(decoder.error());
  if (checks == RecordChecks::kValidate) {
    if (bundle.Version.empty()) bundle.Version = kVersion;
    // The order Validate reports in: the bundle's own fields, then files,
    // then findings; the records kept so far are all valid.
    if (auto valid = Validate(bundle); !valid) return errors::Fail(valid.error());
    if (decoder.file_invalid()) return errors::Fail(decoder.file_invalid());
    if (decoder.finding_invalid()) return errors::Fail(decoder.finding_invalid());
  }
  return bundle;
}

errors::Result<FindingsBundle> DecodeBundle(std::string_view text) {
  return decodeBundle(text, RecordChecks::kNone);
}

}  // namespace kavenor::findings
