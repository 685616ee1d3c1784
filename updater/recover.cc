/*
 * Cleans up after an interrupted update under root: first repairs an unfinished install exchange,
 * logging when it was undone or left behind, then, if the app folder fails _has_app and the backup
 * is a complete app folder, removes the app and renames the backup into its place.
 */
#include "updater/recover.h"

#include "common/base/error.h"
#include "common/install/install_exchange.h"
#include "updater/install_tree.h"
#include "updater/os.h"
#include "updater/report.h"
#include "updater/swap.h"

namespace updater {

void recover(const std::filesystem::path& root) {
  const auto paths = damsul::install::InstallPaths::of_root(root);
  switch (damsul::install::repair_install_exchange(*os().fs, paths)) {
    case damsul::install::ExchangeRepair::kUndone:
      log(root, "지난 업데이트가 중간에 끊긴 흔적 — 설치 파일과 앱을 되돌림");
      break;
    case damsul::install::ExchangeRepair::kLeft:
      log(root, "경고: 지난 설치 파일 교체를 정리하지 못함");
      break;
    // Any other repair result logs nothing.
    default:
      break;
  }
  const auto& app = paths.app;
  const auto& bak = paths.backup;
  // A backup that is a link could lead anywhere: never put in place as the app.
  if (_has_app(app) || !damsul::install::is_complete_app_folder(*os().fs, bak)) return;
  try {
    _rmtree(app);
    // Up to 6 rename attempts; an OsError from the removal or the rename is logged as a warning
    // and not rethrown.
    _rename_retry(bak, app, 6);
    log(root, "지난 업데이트가 중간에 끊긴 흔적 — 백업에서 앱을 되살림");
  } catch (const damsul::OsError& e) {
    log(root, "경고: 백업 복원 실패: " + e.message());
  }
}

}  // namespace updater
