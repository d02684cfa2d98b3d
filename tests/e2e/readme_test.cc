// The README's examples, run as a new user would run them.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace pagetally::e2e {
namespace {

using ::testing::HasSubstr;

// The block of plain output that follows the example called `name`.
std::string ShownOutput(const std::string& name) {
  const std::string readme = ReadFile(SourceDir() / "README.md");
  const size_t example = readme.find("<!-- example: " + name + " -->");
  const size_t first_end = readme.find("\n```\n", readme.find("```", example) + 3);
  const size_t next = readme.find("```\n", first_end + 5);
  const size_t body = next + 4;
  return readme.substr(body, readme.find("\n```", body) + 1 - body);
}

TEST(ReadmeTest, FirstRunAnswersWithRealValues) {
  const std::string commands = ReadmeExample("first-run");
  ASSERT_THAT(commands, HasSubstr("curl 'http://127.0.0.1:9883/probe'"));
  TempDir dir;
  const std::string script = dir.Write("commands.sh", commands);
  Process p((SourceDir() / "tests/e2e/first_run.sh").string(),
            {.args = {SourceDir().string(), BinaryPath(), (dir.path() / "work").string(), script}});
  const int status = p.Wait(60s).value_or(-1);
  if (status == 77) GTEST_SKIP() << "no network namespaces here";
  ASSERT_EQ(status, 0) << p.Stderr() << p.Stdout();
  const std::string output = ReadFile(dir.path() / "work/output");
  // The first command's answer is the one the README shows.
  EXPECT_THAT(output, ::testing::StartsWith(ShownOutput("first-run"))) << output;
  // The second reads the separate probe file: 1.021,5 with a decimal comma.
  EXPECT_THAT(output, HasSubstr("demo_temperature_celsius{room=\"boiler\",site=\"demo\"} 1021.5\n"));
  EXPECT_THAT(output, ::testing::Not(HasSubstr("failed"))) << output;
  EXPECT_THAT(output, ::testing::Not(HasSubstr("exit status"))) << output;
}

TEST(ReadmeTest, ProbeFileExampleReadsThePrice) {
  PageServer pages;
  pages.Set("/product/42", {.body = "<p>Price: <span class=\"price\">1.234,56</span> EUR</p>"});
  Service service;
  const std::string probe = ReplaceAll(ReadmeExample("probe-file"), "https://shop.example.com/product/42",
                                       pages.Url("/product/42"));
  ASSERT_FALSE(probe.empty());
  const std::string path = service.dir().Write("price.yaml", probe);
  const HttpResponse r = service.Get("/probe?config=" + path);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body,
            "# HELP shop_price_eur Price of product 42.\n"
            "# TYPE shop_price_eur gauge\n"
            "shop_price_eur{product=\"42\"} 1234.56\n");
}

TEST(ReadmeTest, ServiceFileExampleIsTheDefaults) {
  // The example shows the built-in defaults, so the service it configures
  // runs exactly as one without a file (the values line says so).
  TempDir dir;
  const std::string example = ReadmeExample("service-file");
  ASSERT_FALSE(example.empty());
  const int port = FreePort();
  const std::string config = dir.Write(
      "pagetally.yaml", ReplaceAll(ReplaceAll(example, "port: 9883", "port: " + std::to_string(port)),
                                   "/var/log/vendra-exporter/pagetally.log",
                                   (dir.path() / "pagetally.log").string()));
  Process p(BinaryPath(), {.args = {"--config", config}});
  ASSERT_TRUE(p.WaitForStdout("Listening and serving pagetally on [http://127.0.0.1:"));
  // Answering means the stop signals are watched (the banner comes earlier).
  for (int i = 0; i < 500 && Get(port, "/healthz").status != 200; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(p.WaitForStderr("MetricsPath=/metrics\"\n"));
  EXPECT_THAT(p.Stderr(), ::testing::Not(HasSubstr("level=error")));
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(5s), 0);
  EXPECT_THAT(ReadFile(dir.path() / "pagetally.log"), HasSubstr(":  Server gracefully stopped\n"));
}

}  // namespace
}  // namespace pagetally::e2e
