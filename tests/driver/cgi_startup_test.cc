// The CGI start-up sequence and the result tables of the suite's other modes, end to end.
#include <gtest/gtest.h>

#include <string>

#include "harness/cgi_request.h"
#include "harness/program_runner.h"

namespace {

// The shipped configuration with extra mod elements added to its modifications section.
void add_mods(const ScratchInstall &install, const std::string &mods) {
  std::string path = install.at("msparams_lith/vrconfig.xml");
  std::string config = read_file(path);
  size_t at = config.rfind("</modifications>");
  ASSERT_NE(at, std::string::npos);
  config.insert(at, mods);
  install.write("msparams_lith/vrconfig.xml", config);
}

const std::string kQtofHeader =
    "originalSpectrumFile\tnumPeaks\tnumOriginalPeaks\tparent_m_over_z\tparent_M_plus_H"
    "\tparent_charge\tmaxIntensity\ttotalIntensity\tnoiseMean\tnoiseStandardDeviation"
    "\tMaxToTotalIntensityRatio\ttotalOriginalIntensity\tBYpairs\tmaxSequenceTagLength"
    "\tmaxSequenceTag\tfixedMods";

const std::string kWiffHeader =
    "originalSpectrumFile\tscanNumber\tretentionTimeMin\tnumPeaks\tnumOriginalPeaks"
    "\tnumProfilePeaks\tselected_parent_m_over_z\tparent_m_over_z\tparent_M_plus_H"
    "\tparent_charge\tcollisionEnergy\ttotalIntensity"
    "\tnoiseMean\tnoiseStandardDeviation\tMaxToTotalIntensityRatio\tmaxIntensity"
    "\ttotalOriginalIntensity\tBYpairs\tmaxSequenceTagLength\tmaxSequenceTag"
    "\tsifterCys\tsifterCterm\tsifterNterm\tfixedMods";

std::string general_header(bool raw) {
  std::string h =
      "originalSpectrumFile\tscanNumber\tretentionTimeMin\tnumPeaks\tnumOriginalPeaks"
      "\tselected_parent_m_over_z";
  if (raw) h += "\tacquisition_mono_parent_m_over_z\tparentChargeAcquisitionTime";
  h += "\tparent_m_over_z\tparent_m_over_z_centroid\tparent_M_plus_H\tparent_charge"
       "\tnumScansAfterParent\tmaxIntensity\ttotalIntensity"
       "\tnoiseMean\tnoiseStandardDeviation\tparentSignalNoise\tnoiseMeanInPreceedingMSscan";
  if (raw) h += "\tnoiseStandardDeviationInPreceedingMSscan";
  h += "\tMaxToTotalIntensityRatio\ttotalOriginalIntensity\tBYpairs\tmaxSequenceTagLength"
       "\tmaxSequenceTag\tsifterCys\tsifterCterm\tsifterNterm\tfixedMods";
  return h;
}

const std::string kRawTrailer =
    "\ttrapFillMsec\tratioMS1intensityTriggerToApexPercent\tretentionTimeSecCentroid"
    "\tdeltaApexRetentionTimeSec\tchromatographicPeakWidthSec\tfirstXICscanNumber"
    "\tlastXICscanNumber\tprecursorAveragineChiSquared\tnumIsotopeClusterPeaks"
    "\tnumMergedScans\tscanEvent\tscanEventTrigger\tmsOrder\tms3_2ndPrecursor_mOverZ"
    "\tparentCharge_ms3_2ndPrecursor\tdissociationMethod\tcollisionEnergy"
    "\tnumDominantPeaks\th2oLossesZ1fractionalIntensity\tnumH2oLossesZ1"
    "\tnh3LossesZ1fractionalIntensity\tnumNh3LossesZ1\tpercentDissociatedIntensity";

const std::string kDTrailer =
    "\tnumTransients\tretentionTimeSecCentroid\tcollisionEnergy"
    "\tchromatographicPeakWidthSec\tprecursorIntensity";

TEST(CgiStartup, NoRequestVariablesIsAnErrorPage) {
  ScratchInstall install;
  Invocation invocation = cgi_invocation(install, "");
  invocation.env.erase("QUERY_STRING");
  RunResult r = run_program(invocation);
  EXPECT_EQ(r.out, error_page("Neither of the environment variables QUERY_STRING or CONTENT_LENGTH "
                              "has been defined.\n<BR>Function: query.\n<BR>"));
  EXPECT_EQ(r.status, 1);
}

TEST(CgiStartup, EmptyQueryStringWithoutBodyIsAnErrorPage) {
  ScratchInstall install;
  RunResult r = run_cgi_request(install, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Neither of the environment variables"), std::string::npos);
}

TEST(CgiStartup, PostBodyIsTheRequest) {
  ScratchInstall install;
  RunResult get = run_cgi_request(install, "sifterMode=Scan-Binder&queryFiles=a.pkl&output_filename=x.txt");
  RunResult post =
      run_cgi_request(install, CgiRequest("sifterMode=Scan-Binder&queryFiles=a.pkl&output_filename=x.txt", true));
  EXPECT_EQ(get.out, "\n<BR>LC run out file suffix: txt");
  EXPECT_EQ(post.out, get.out);
  EXPECT_EQ(post.status, 0);
}

TEST(CgiStartup, InstallationDirectoryIsCutBeforeLithbin) {
  ScratchInstall install;
  install.mkdir("lithbin/cgi");
  for (const char *dir : {"lithbin", "lithbin/cgi"}) {
    Invocation invocation = cgi_invocation(install, "sifterMode=Scan-Binder&queryFiles=a.pkl&output_filename=x.txt");
    invocation.cwd = install.at(dir);
    RunResult r = run_program(invocation);
    EXPECT_EQ(r.out, "\n<BR>LC run out file suffix: txt") << dir;
    EXPECT_EQ(r.status, 0) << dir;
  }
}

// An installation below a directory whose own name holds the word: only the component
// named exactly "lithbin" counts, the last one.
TEST(CgiStartup, InstallationBelowADirectoryNamedLikeLithbin) {
  ScratchInstall install;
  std::string config = read_file(install.at("msparams_lith/vrconfig.xml"));
  ScratchDir tree;
  tree.write("srv/lithbin-2024/inst/msparams_lith/vrconfig.xml", config);
  tree.mkdir("srv/lithbin-2024/inst/lithbin/cgi");
  for (const char *dir : {"srv/lithbin-2024/inst/lithbin", "srv/lithbin-2024/inst/lithbin/cgi"}) {
    Invocation invocation = cgi_invocation(install, "sifterMode=Scan-Binder&queryFiles=a.pkl&output_filename=x.txt");
    invocation.cwd = tree.at(dir);
    RunResult r = run_program(invocation);
    EXPECT_EQ(r.out, "\n<BR>LC run out file suffix: txt") << dir;
    EXPECT_EQ(r.status, 0) << dir;
  }
}

TEST(CgiStartup, OutsideLithbinTheConfigurationIsLookedForInTheCurrentDirectory) {
  ScratchInstall install;
  install.mkdir("elsewhere");
  Invocation invocation = cgi_invocation(install, "sifterMode=Scan-Binder&queryFiles=a.pkl&output_filename=x.txt");
  invocation.cwd = install.at("elsewhere");
  RunResult r = run_program(invocation);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Failed to open msparams_lith//vrconfig.xml."), std::string::npos) << r.out;

  // The same directory with a configuration of its own works.
  std::string config = read_file(install.at("msparams_lith/vrconfig.xml"));
  install.write("elsewhere/msparams_lith/vrconfig.xml", config);
  r = run_program(invocation);
  EXPECT_EQ(r.out, "\n<BR>LC run out file suffix: txt");
  EXPECT_EQ(r.status, 0);
}

TEST(CgiStartup, MissingConfigurationIsAnErrorPage) {
  ScratchInstall install;
  std::remove(install.at("msparams_lith/vrconfig.xml").c_str());
  RunResult r = run_cgi_request(install, "sifterMode=Scan-Binder");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind(kErrorPageHead + "<br><b>ERROR:</b> Failed to open msparams_lith//vrconfig.xml.\n<BR>", 0), 0u)
      << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - 7), "</BODY>");
}

TEST(CgiStartup, BrokenConfigurationNamesTheLine) {
  ScratchInstall install;
  install.write("msparams_lith/vrconfig.xml", "<?xml version=\"1.0\"?>\n<vrconfig>\n<elements <\n");
  RunResult r = run_cgi_request(install, "sifterMode=Scan-Binder");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("<br>&nbsp;&nbsp;XML ErrorInfo: line#3 position "), std::string::npos) << r.out;
}

TEST(CgiStartup, UndefinedModifications) {
  ScratchInstall install;
  RunResult fixed = run_cgi_request(install, "sifterMode=Scan-Binder&fixedMods=NoSuchMod");
  EXPECT_EQ(fixed.out, error_page("<br><b>Error:</b> Modification 'NoSuchMod' is not defined in "
                                  "vrconfig.<br>Please see Verolith Help for assistance on how to "
                                  "define custom modifications.<br>\n<BR>"));
  EXPECT_EQ(fixed.status, 1);

  RunResult variable =
      run_cgi_request(install, "sifterMode=Scan-Binder&search_type=variable&varMods=NoSuchMod");
  EXPECT_EQ(variable.out, error_page("Modification NoSuchMod is not defined in vrconfig.xml\n<BR>"));
  EXPECT_EQ(variable.status, 1);

  RunResult identity =
      run_cgi_request(install, "sifterMode=Scan-Binder&varMods=NoSuchMod&queryFiles=a&output_filename=b");
  EXPECT_EQ(identity.out, "\n<BR>LC run out file suffix: b");
  EXPECT_EQ(identity.status, 0);
}

TEST(CgiStartup, ModesThatOpenNoTables) {
  for (const char *mode : {"Scan-Binder", "convertSpectra"}) {
    ScratchInstall install;
    install.mkdir("out");
    RunResult r = run_cgi_request(install, std::string("sifterMode=") + mode +
                                           "&logFileDir=out/&specFeaturesFilename=f.txt"
                                           "&queryFiles=a&output_filename=b");
    EXPECT_EQ(r.status, 0) << mode;
    EXPECT_TRUE(list_files(install.at("out")).empty()) << mode;
  }
}

TEST(CgiStartup, OtherModesOpenTheTables) {
  for (const char *mode : {"sifterMode=scan-binder&", ""}) {
    ScratchInstall install;
    install.mkdir("out");
    RunResult r = run_cgi_request(install, std::string(mode) +
                                           "logFileDir=out/&specFeaturesFilename=f.txt"
                                           "&sifterDataFilename=run.mgf&queryFiles=a&output_filename=b");
    EXPECT_EQ(r.status, 0) << mode;
    EXPECT_EQ(list_files(install.at("out")),
              (std::vector<std::string>{"f.txt", "parentChargeCheck.txt", "runStats.txt",
                                        "sifterRejectReasons.txt"}))
        << mode;
    EXPECT_EQ(read_file(install.at("out/parentChargeCheck.txt")), "scanNumber\tChargeAssignment");
    EXPECT_EQ(read_file(install.at("out/sifterRejectReasons.txt")),
              "spectrumName\tnumScansAfterParent\tRejectReason");
    EXPECT_EQ(read_file(install.at("out/f.txt")), general_header(false));
    EXPECT_EQ(read_file(install.at("out/runStats.txt")), "");
  }
}

TEST(CgiStartup, EmptyDefaultModeFailsOnTheUnnamedFeaturesTable) {
  ScratchInstall install;
  RunResult r = run_cgi_request(install, "LCMode=0");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(install.at("parentChargeCheck.txt")), "scanNumber\tChargeAssignment");
  EXPECT_EQ(read_file(install.at("sifterRejectReasons.txt")),
            "spectrumName\tnumScansAfterParent\tRejectReason");
  EXPECT_EQ(r.out, error_page("File open (fopen) failure.\n<BR>Function: openSifterOutputFiles\n<BR>"
                              "Filename = .\n<BR>System error message: No such file or directory.\n<BR>"))
      << r.out;
}

struct HeaderCase {
  const char *name;
  std::string query;
  std::string mods;
  std::string header;
  bool run_stats;
};

TEST(CgiStartup, FeatureTableHeaders) {
  const std::string silac =
      "<mod id=\"SILAC_K\" formula=\"Cx6 C-6\" DEQType=\"SILAC\" DEQ=\"M1\"><site aa=\"K\"/>"
      "<cycles><cycle/><cycle/></cycles></mod>"
      "<mod id=\"SILAC_KR3\" formula=\"Cx6 C-6\" DEQType=\"SILAC\" DEQ=\"M1\"><site aa=\"K\"/><site aa=\"R\"/>"
      "<cycles><cycle/><cycle/><cycle/></cycles></mod>"
      "<mod id=\"Quant_normal\" formula=\"H2\" DEQType=\"normal\" DEQ=\"M\"><site aa=\"K\"/></mod>"
      "<mod id=\"Quant_isobaric\" formula=\"H2\" DEQType=\"iTRAQ\" DEQ=\"M\"><site aa=\"K\"/></mod>"
      "<mod id=\"Quant_isotope\" formula=\"H2\" DEQType=\"isotope\" DEQ=\"M\"><site aa=\"K\"/></mod>";
  const std::string base = "logFileDir=out/&specFeaturesFilename=f.txt&queryFiles=a&output_filename=b";
  const std::string silac2x2 = "\tdeqMod\tdeqSite\tspLHS1\tsmLHS1\tspLH2S1\tsmLH2S1";
  const std::string silac3x2 =
      "\tdeqMod\tdeqSite\tspLHS1\tsmLHS1\tspLH2S1\tsmLH2S1\tspLHS2\tsmLHS2\tspLH2S2\tsmLH2S2"
      "\tspLHS1S2\tsmLHS1S2\tspLMS1\tspMHS1\tsmLMS1\tsmMHS1\tspLM2S1\tspMH2S1\tsmLM2S1\tsmMH2S1"
      "\tspLMS2\tspMHS2\tsmLMS2\tsmMHS2\tspLM2S2\tspMH2S2\tsmLM2S2\tsmMH2S2"
      "\tspLMS1S2\tspMHS1S2\tsmLMS1S2\tsmMHS1S2";
  HeaderCase cases[] = {
      {"qtof", "sifterMode=Q-Tof+Sifter&sifterDataFilename=run.raw&", "", kQtofHeader, false},
      {"qtof isotope", "sifterMode=Q-Tof+Sifter&fixedMods=Quant_isotope&sifterDataFilename=x.mgf&", silac,
       kQtofHeader + "\tdeqMod", true},
      {"wiff", "sifterDataFilename=run.wiff&", "", kWiffHeader, true},
      {"WIFF", "sifterDataFilename=run.WIFF&", "", general_header(false), true},
      {"raw", "sifterDataFilename=run.raw&", "", general_header(true) + kRawTrailer, false},
      {"yep", "sifterDataFilename=run.yep&", "", general_header(false) + "\tmsOrder\tdissociationMethod", true},
      {"d", "sifterDataFilename=nowhere/run.d&", "", general_header(false) + kDTrailer, true},
      {"normal raw", "sifterDataFilename=run.RAW&fixedMods=Quant_normal&", silac,
       general_header(true) +
           "\tdeqMod\tdeqSite\tdeqLightIntensity\tdeqHeavyIntensity\tdeqLightIntensity2"
           "\tdeqHeavyIntensity2\tdeqLightIntensity3\tdeqHeavyIntensity3" + kRawTrailer,
       false},
      {"iTRAQ type", "sifterDataFilename=run.mgf&fixedMods=Quant_isobaric&", silac,
       general_header(false) + "\tdeqMod\tdeqSite", true},
      {"silac 1 site 2 cycles", "sifterDataFilename=run.mgf&fixedMods=SILAC_K&", silac,
       general_header(false) + silac2x2, true},
      {"silac 2 sites 3 cycles", "sifterDataFilename=run.mgf&fixedMods=SILAC_KR3&", silac,
       general_header(false) + silac3x2, true},
  };
  for (const auto &c : cases) {
    ScratchInstall install;
    install.mkdir("out");
    if (!c.mods.empty()) add_mods(install, c.mods);
    RunResult r = run_cgi_request(install, c.query + base);
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.out;
    EXPECT_EQ(read_file(install.at("out/f.txt")), c.header) << c.name;
    EXPECT_EQ(file_exists(install.at("out/runStats.txt")), c.run_stats) << c.name;
  }
}

TEST(CgiStartup, WorklistSuppressesTheAgilentColumns) {
  ScratchInstall install;
  install.mkdir("out");
  // The worklist path is absolute: a leading separator, then the data file name.
  std::string data = install.at("run.d");
  install.write("run.d/AcqData/Worklist.xml", "<w/>");
  RunResult r = run_cgi_request(install, "sifterDataFilename=" + data.substr(1) +
                                         "&logFileDir=out/&specFeaturesFilename=f.txt"
                                         "&queryFiles=a&output_filename=b");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(install.at("out/f.txt")), general_header(false));
}

TEST(CgiStartup, LabelColumns) {
  struct Case {
    const char *mods;
    std::string columns;
  } cases[] = {
      {"fixedMods=iTRAQ4plex+(K)",
       "\tiTRAQintensity114\tiTRAQintensity115\tiTRAQintensity116\tiTRAQintensity117\tiTRAQintensity118"},
      {"fixedMods=iTRAQ_8plex+(N-term)",
       "\tiTRAQintensity113\tiTRAQintensity114\tiTRAQintensity115\tiTRAQintensity116"
       "\tiTRAQintensity117\tiTRAQintensity118\tiTRAQintensity119\tiTRAQintensity121"},
      {"fixedMods=TMT6plex+(K)",
       "\tiTRAQintensity113\tiTRAQintensity114\tiTRAQintensity115\tiTRAQintensity116"
       "\tiTRAQintensity117\tiTRAQintensity118\tiTRAQintensity119"},
  };
  for (const auto &c : cases) {
    ScratchInstall install;
    install.mkdir("out");
    std::string name = c.mods + 10;
    for (auto &ch : name)
      if (ch == '+') ch = ' ';
    add_mods(install, "<mod id=\"" + name + "\" formula=\"H2\"><site aa=\"K\"/></mod>");
    RunResult r = run_cgi_request(install, std::string(c.mods) +
                                           "&sifterDataFilename=run.mgf&logFileDir=out/"
                                           "&specFeaturesFilename=f.txt&queryFiles=a&output_filename=b");
    EXPECT_EQ(r.status, 0) << c.mods << r.out;
    EXPECT_EQ(read_file(install.at("out/f.txt")), general_header(false) + c.columns) << c.mods;
  }
}

TEST(CgiStartup, SilacLimits) {
  const std::string mods =
      "<mod id=\"SILAC4\" formula=\"H2\" DEQType=\"SILAC\" DEQ=\"M\"><site aa=\"K\"/>"
      "<cycles><cycle/><cycle/><cycle/><cycle/></cycles></mod>"
      "<mod id=\"SILAC3sites\" formula=\"H2\" DEQType=\"SILAC\" DEQ=\"M\"><site aa=\"K\"/><site aa=\"R\"/>"
      "<site aa=\"S\"/><cycles><cycle/><cycle/></cycles></mod>";
  struct Case {
    const char *mod;
    const char *message;
  } cases[] = {
      {"SILAC4", "<br><b>ERROR: </b>SILAC modifications with more than 3 cycles are not supported.\n<BR>"},
      {"SILAC3sites", "<br><b>ERROR: </b>SILAC modifications with more than 2 sites are not supported.\n<BR>"},
  };
  for (const auto &c : cases) {
    ScratchInstall install;
    install.mkdir("out");
    add_mods(install, mods);
    RunResult r = run_cgi_request(install, std::string("fixedMods=") + c.mod +
                                           "&sifterDataFilename=run.mgf&logFileDir=out/"
                                           "&specFeaturesFilename=f.txt");
    EXPECT_EQ(r.out, error_page(c.message)) << c.mod;
    EXPECT_EQ(r.status, 1);
    // What was written before the limit stays, so a later run adds no header.
    EXPECT_EQ(read_file(install.at("out/f.txt")), general_header(false) + "\tdeqMod\tdeqSite");
  }
}

TEST(CgiStartup, ExistingTablesGetNoHeader) {
  ScratchInstall install;
  install.write("out/f.txt", "old");
  install.write("out/parentChargeCheck.txt", "");
  RunResult r = run_cgi_request(install, "sifterDataFilename=run.raw&logFileDir=out/"
                                         "&specFeaturesFilename=f.txt&queryFiles=a&output_filename=b");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(install.at("out/f.txt")), "old");
  EXPECT_EQ(read_file(install.at("out/parentChargeCheck.txt")), "");
  EXPECT_FALSE(file_exists(install.at("out/runStats.txt")));
}

TEST(CgiStartup, LogFileDirWithoutSeparatorPutsTablesBesideIt) {
  ScratchInstall install;
  RunResult r = run_cgi_request(install, "logFileDir=out&specFeaturesFilename=f.txt"
                                         "&sifterDataFilename=run.mgf&queryFiles=a&output_filename=b");
  EXPECT_EQ(r.status, 0);
  for (const char *name : {"outparentChargeCheck.txt", "outsifterRejectReasons.txt", "outf.txt", "outrunStats.txt"})
    EXPECT_TRUE(file_exists(install.at(name))) << name;
}

TEST(CgiStartup, TableInAMissingDirectoryIsAnErrorPage) {
  ScratchInstall install;
  RunResult r = run_cgi_request(install, "logFileDir=nowhere/&specFeaturesFilename=f.txt");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, error_page("File open (fopen) failure.\n<BR>Function: openSifterOutputFiles\n<BR>"
                              "Filename = nowhere/parentChargeCheck.txt.\n<BR>"
                              "System error message: No such file or directory.\n<BR>"));
}

TEST(CgiStartup, FullDiskWhileHeadingATableIsAnErrorPage) {
  ScratchInstall install;
  install.mkdir("out");
  Invocation invocation =
      cgi_invocation(install, "logFileDir=out/&specFeaturesFilename=f.txt&sifterDataFilename=run.raw");
  invocation.file_size_limit = 40;
  RunResult r = run_program(invocation);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Function: openSifterOutputFiles"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("File too large"), std::string::npos) << r.out;
}

TEST(CgiStartup, PeakPickerOpensItsPage) {
  ScratchInstall install;
  install.write("pages/run1.htm", "old page");
  RunResult r = run_cgi_request(
      install, "sifterMode=Peak-Picker&MSOrder=1&resultsSifterDirMS=pages&output_filename=run1&queryFiles=a");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\n<BR>LC run out file suffix: run1");
  EXPECT_EQ(read_file(install.at("pages/run1.htm")), "");
}

TEST(CgiStartup, PeakPickerErrorBeforeThePageGoesToStandardOutput) {
  ScratchInstall install;
  install.mkdir("pages");
  RunResult r = run_cgi_request(install,
                                "sifterMode=Peak-Picker&resultsSifterDir=pages&output_filename=run1"
                                "&queryFilesListFile=missing.list");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Cannot access list file: missing.list - Error#: 2"), std::string::npos) << r.out;
  EXPECT_FALSE(file_exists(install.at("pages/run1.htm")));
}

TEST(CgiStartup, DispatchLines) {
  ScratchInstall install;
  struct Case {
    std::string query;
    std::string out;
  } cases[] = {
      {"sifterMode=Scan-Binder&queryFiles=a.pkl&output_filename=run.mzXML&queryDir=q/",
       "\n<BR>LC run out file suffix: mzXML\n<P>Converting from PKL to mzXML\n<BR>NumQueryFiles: 1 "
       "Query directory: q/\n<BR>ouput filename: run.mzXML"},
      {"sifterMode=Scan-Binder&queryFiles=a.pkl&output_filename=run.MZXML",
       "\n<BR>LC run out file suffix: MZXML"},
      {"sifterMode=Scan-Binder&sifterDataFilename=d/run.mzXML&logFileDir=o/&output_filename=x.mzXML",
       "\n<BR>Converting from mzXML to PKL\n<BR>LC run filename: d/run.mzXML\n<BR>ouput directory: o/"},
  };
  for (const auto &c : cases) {
    RunResult r = run_cgi_request(install, c.query);
    EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << c.query;
  }
}

}  // namespace
