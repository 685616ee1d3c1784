#include "updater/recover.h"

#include "common/base/error.h"
#include "updater/install_tree.h"
#include "updater/os.h"
#include "updater/report.h"
#include "updater/swap.h"

namespace updater {

void recover(const std::filesystem::path& root) {
  const auto paths = damsul::install::InstallPaths::of_root(root);
  const auto& app = paths.app;
  const auto& bak = paths.backup;
  // A backup that is a link could lead anywhere: never put in place as the app.
  if (_has_app(app) || !damsul::install::is_complete_app_folder(*os().fs, bak)) return;
  try {
    _rmtree(app);
    _rename_retry(bak, app, 6);
    log(root, "지난 업데이트가 중간에 끊긴 흔적 — 백업에서 앱을 되살림");
  } catch (const damsul::OsError& e) {
    log(root, "경고: 백업 복원 실패: " + e.message());
  }
}

}  // namespace updater
