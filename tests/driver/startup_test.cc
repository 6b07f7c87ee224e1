// The start-up steps taken one by one, as a run that does not come from a web server
// takes them: the chemistry configuration of a given directory, with no request read and
// the current directory left where it is.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "chemistry/config_loader.h"
#include "chemistry/weights.h"
#include "driver/startup.h"
#include "harness/fatal_capture.h"
#include "harness/program_runner.h"
#include "params/run_parameters.h"

namespace {

namespace fs = std::filesystem;

class StartupStepsTest : public FatalTest {
 protected:
  void SetUp() override {
    FatalTest::SetUp();
    saved_cwd_ = fs::current_path();
    // The current directory holds no configuration: only the given one can be read.
    fs::current_path(scratch_.mkdir("elsewhere"));
    startup_apply_request(nullptr, 0);
  }
  void TearDown() override {
    fs::current_path(saved_cwd_);
    reset_chemistry_configuration();
    set_chemistryConfigurationDirectory("msparams_lith/");
    FatalTest::TearDown();
  }

  ScratchDir scratch_;
  fs::path saved_cwd_;
};

TEST_F(StartupStepsTest, TheChemistryOfAGivenDirectoryLoadsWithoutARequest) {
  std::string dir = scratch_.mkdir("conf") + "/";
  fs::copy_file(source_path("config/msparams_lith/vrconfig.xml"), dir + "vrconfig.xml");
  startup_load_chemistry(dir.c_str(), get_runParameters());
  EXPECT_EQ(std::string(chemistryConfigurationPath()), dir + "/vrconfig.xml");
  EXPECT_TRUE(get_chemistryDocument()->loaded);
  ASSERT_NE(get_chemistryDocument()->document, nullptr);
  EXPECT_TRUE(get_aminoAcidWeights()->built);
  EXPECT_GT(get_weightsHydrogenMass(), 1.0);
}

TEST_F(StartupStepsTest, AGivenDirectoryWithoutTheConfigurationIsNamedInTheMessage) {
  std::string dir = scratch_.mkdir("empty") + "/";
  EXPECT_EQ(expect_fatal([&] { startup_load_chemistry(dir.c_str(), get_runParameters()); }), 1);
  EXPECT_EQ(message_.rfind("<br><b>ERROR:</b> Failed to open " + dir + "/vrconfig.xml.\n", 0), 0u) << message_;
}

}  // namespace

TEST(InstallationDirectory, IsCutAtTheLastComponentNamedLithbin) {
  const struct {
    const char *cwd;
    const char *installation;  // "": the directory stays
  } cases[] = {
      {"/opt/lith/lithbin", "/opt/lith/"},
      {"/opt/lith/lithbin/cgi", "/opt/lith/"},
      {"/srv/lithbin-2024/inst/lithbin", "/srv/lithbin-2024/inst/"},
      {"/srv/lithbin-2024/inst/lithbin/cgi/bin", "/srv/lithbin-2024/inst/"},
      {"/a/lithbin/b/lithbin/c", "/a/lithbin/b/"},
      {"/lithbin", "/"},
      {"lithbin", ""},
      {"/srv/lithbin-2024/inst", ""},
      {"/srv/mylithbin/x", ""},
      {"/opt/lithbin2", ""},
      {"/", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(installation_directory_of(c.cwd), c.installation) << c.cwd;
}
