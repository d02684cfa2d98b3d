/*
 * Tests LoadConfig end to end through real files in a temporary directory. A table of YAML texts
 * is checked against either the full error message or every field printed on one line. Two further
 * tests cover the file-level failures and the info log lines that a successful load writes. The
 * fixture captures log lines into `lines_` for the whole test, so LogLines sees exactly the lines
 * of its one load.
 */
#include "config/probe_config.h"

#include <gtest/gtest.h>

#include "util/test_support.h"
#include "log/test_writer.h"

namespace pagetally::config {
namespace {

class ProbeConfigTest : public ::testing::Test {
 protected:
  // Loads `yaml` from a file and returns either the error text or the
  // record's fields on one line.
  std::string Load(const std::string& yaml) {
    // Every call writes the same file name, so one fixture can load many texts in turn; a failing
    // load yields the full error message, all prefixes included.
    auto cfg = LoadConfig(dir_.Write("probe.yaml", yaml));
    if (!cfg) return cfg.error().message;
    const ScrapeConfig& s = cfg->ScrapeConfig;
    std::string out = "name=" + s.Name + " address=" + s.Address + " selector=" + s.Selector +
                      " decimal=" + s.DecimalPointSeparator + " thousands=" + s.ThousandsSeparator +
                      " metric=" + s.MetricConfig.Name + " help=" + s.MetricConfig.Help +
                      " type=" + s.MetricConfig.Type + " labels={";
    // Labels come from a std::map, so they print in key order with a comma after each pair, e.g.
    // `empty:,env:prod,n:1,on:yes,` for the every-field case.
    for (const auto& [k, v] : s.MetricConfig.Labels) out += k + ":" + v + ",";
    out += "} prefix=" + cfg->GlobalConfig.MetricNamePrefix +
           " port=" + std::to_string(cfg->GlobalConfig.Port);
    return out;
  }

  std::vector<std::string> lines_;
  // Declared after `lines_`, so the vector is constructed before the capture that fills it.
  log::LogCapture capture_{&lines_};
  test_support::TestDir dir_;
};

constexpr const char* kMinimal =
    "scrape_config:\n"
    "  address: http://127.0.0.1/page\n"
    "  selector: //span[@id='n']\n"
    "  metric:\n"
    "    name: visitors\n";

// The prefix LoadConfig puts on every parseConfig failure; kYamlError adds the prefix used when
// the YAML reading itself refuses the text.
constexpr const char* kParseError = "error parsing config file: ";
constexpr const char* kYamlError = "error parsing config file: 解析YAML配置文件出错: ";

TEST_F(ProbeConfigTest, Table) {
  // The record a minimal file yields: empty optional fields, the two separator defaults and port
  // 0.
  const std::string minimal_fields =
      "name= address=http://127.0.0.1/page selector=//span[@id='n'] decimal=. thousands=, "
      "metric=visitors help= type= labels={} prefix= port=0";
  // Keys match with their case, so `Address` leaves the address empty. The service-file case
  // passes because unknown keys are skipped at every level. A top-level `port: abc` fails on its
  // type but is reported by the strict reading as an unknown field. Repeated keys are refused only
  // by the strict reading, so on their own they load and the last value stands.
  struct Case {
    const char* name;
    std::string yaml;
    std::string want;
  } cases[] = {
      {"minimal", kMinimal, minimal_fields},
      {"empty file", "", std::string(kParseError) + "scrape_config.address 未在配置文件中设置"},
      {"no metric section", "scrape_config:\n  address: http://x/\n  selector: //p\n",
       std::string(kParseError) + "scrape_config.metric.name 未在配置文件中设置"},
      {"neither address nor selector", "scrape_config:\n  metric: {name: m}\n",
       std::string(kParseError) + "scrape_config.address 未在配置文件中设置"},
      {"no selector", "scrape_config:\n  address: http://x/\n  metric: {name: m}\n",
       std::string(kParseError) + "scrape_config.selector 未在配置文件中设置"},
      {"address key in other case",
       "scrape_config:\n  Address: http://x/\n  selector: //p\n  metric: {name: m}\n",
       std::string(kParseError) + "scrape_config.address 未在配置文件中设置"},
      {"every field",
       "scrape_config:\n"
       "  name: shop\n"
       "  address: http://127.0.0.1/page\n"
       "  selector: //span[@id='n']\n"
       "  decimal_point_separator: \",\"\n"
       "  thousands_separator: \" \"\n"
       "  extra: ignored\n"
       "  metric:\n"
       "    name: visitors\n"
       "    help: Visitors today\n"
       "    type: gauge\n"
       "    labels:\n"
       "      env: prod\n"
       "      n: 1\n"
       "      on: yes\n"
       "      empty:\n"
       "global_config:\n"
       "  metric_name_prefix: shop_\n"
       "  port: 9100\n",
       "name=shop address=http://127.0.0.1/page selector=//span[@id='n'] decimal=, thousands=  "
       "metric=visitors help=Visitors today type=gauge labels={empty:,env:prod,n:1,on:yes,} "
       "prefix=shop_ port=9100"},
      {"empty separators get defaults",
       std::string(kMinimal) + "  decimal_point_separator: \"\"\n  thousands_separator:\n",
       minimal_fields},
      {"service file with a probe section",
       "log:\n  level: info\n  log_path: /tmp/x.log\n  max_size: 5MB\n  max_age: 24h\n"
       "  colour: {any: thing}\n"
       "address: 0.0.0.0\nport: 9100\nmetricsPath: /m\nscrape_uri: http://y/\ninsecure: yes\n" +
           std::string(kMinimal),
       minimal_fields},
      {"wrong type for the top-level port", "port: abc\n" + std::string(kMinimal),
       std::string(kYamlError) +
           "yaml: unmarshal errors:\n  line 1: unknown field \"port\" in ExporterConfig"},
      {"strict reading lists every problem",
       "address: 0.0.0.0\n"
       "port: \"9100\"\n"
       "scrape_config:\n"
       "  address: http://x/\n"
       "  selector: //p\n"
       "  extra: 1\n"
       "  metric:\n"
       "    name: m\n"
       "    name: n\n"
       "    labels: {a: 1, a: 2}\n"
       "global_config:\n"
       "  port: x\n",
       std::string(kYamlError) + "yaml: unmarshal errors:\n"
                                 "  line 1: unknown field \"address\" in ExporterConfig\n"
                                 "  line 2: unknown field \"port\" in ExporterConfig\n"
                                 "  line 6: unknown field \"extra\" in ScrapeConfig\n"
                                 "  line 9: field \"name\" repeated, first set at line 8\n"
                                 "  line 10: key \"a\" repeated, first set at line 10\n"
                                 "  line 12: cannot unmarshal !!str `x` into int64"},
      {"wrong type for a label", std::string(kMinimal) + "    labels: {a: [1]}\n",
       std::string(kYamlError) +
           "yaml: unmarshal errors:\n  line 6: cannot unmarshal !!seq into string"},
      {"scalar section", "scrape_config: 5\n",
       std::string(kYamlError) +
           "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!int `5` into ScrapeConfig"},
      {"syntax error", "scrape_config:\n  address: [\n",
       std::string(kYamlError) + "yaml: line 3, column 1: end of sequence flow not found"},
      {"repeated keys alone do not fail", std::string(kMinimal) + "  selector: //b\n",
       "name= address=http://127.0.0.1/page selector=//b decimal=. thousands=, "
       "metric=visitors help= type= labels={} prefix= port=0"},
  };
  // SCOPED_TRACE puts the case name into any failure, since all cases share one expectation.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Load(c.yaml), c.want);
  }
}

TEST_F(ProbeConfigTest, FileErrors) {
  const std::string missing = dir_.Path("missing.yaml");
  // A missing file fails at open, with the system error text after the path.
  auto cfg = LoadConfig(missing);
  ASSERT_FALSE(cfg.has_value());
  EXPECT_EQ(cfg.error().message,
            "unable to open config file: open " + missing + ": No such file or directory");

  // The directory itself opens and its size can be read, but reading it fails, so the error comes
  // from readConfigFile's read step.
  cfg = LoadConfig(dir_.Path());
  ASSERT_FALSE(cfg.has_value());
  EXPECT_EQ(cfg.error().message,
            "error reading config file: 读取文件出错: read " + dir_.Path() + ": Is a directory");
}

TEST_F(ProbeConfigTest, LogLines) {
  const std::string path = dir_.Write("probe.yaml", kMinimal);
  ASSERT_TRUE(LoadConfig(path).has_value());
  // Four info lines in this order: before and after reading, with the size equal to the byte
  // length of kMinimal, then before and after parsing.
  const std::vector<std::string> want = {
      "info 开始读取配置文件: " + path,
      "info 成功读取配置文件 " + path +
          "，文件大小: " + std::to_string(std::string_view(kMinimal).size()) + " 字节",
      "info 开始解析配置",
      "info 完成配置解析，指标配置: visitors, 地址: http://127.0.0.1/page, 选择器: //span[@id='n']",
  };
  EXPECT_EQ(lines_, want);
}

}  // namespace
}  // namespace pagetally::config
