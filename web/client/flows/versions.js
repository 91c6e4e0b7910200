// Pure rules of the update check: version order and the texts of the download status.

function pieces(text) {
  if (text === null || text === undefined || text === '') return [0];
  return String(text).split('.').map((p) => {
    const m = /^\d+/.exec(p);
    return m ? parseInt(m[0], 10) : 0;
  });
}

// Negative when a is older than b, positive when newer, 0 when equal. Missing pieces count
// as 0, so "4.7" equals "4.7.0" and "4.10" is newer than "4.9".
export function compareVersions(a, b) {
  const x = pieces(a);
  const y = pieces(b);
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const d = (x[i] || 0) - (y[i] || 0);
    if (d !== 0) return d < 0 ? -1 : 1;
  }
  return 0;
}

const SELF_HELP = /try (again|updating)|applications folder|from the website/i;

// "Update failed: <reason>." plus a hint unless the reason already tells what to do.
export function updateFailureText(error) {
  let reason = typeof error === 'string' ? error : error && error.message ? String(error.message) : '';
  reason = reason.trim().replace(/\.$/, '').trim();
  if (!reason) reason = 'could not reach the download server';
  return 'Update failed: ' + reason + '.' + (SELF_HELP.test(reason) ? '' : ' Please try again.');
}

// The status line and the bar's width for one progress report.
export function progressView(p) {
  const percent = p && Number.isFinite(Number(p.percent)) ? Number(p.percent) : -1;
  if (percent >= 0) {
    const pc = Math.min(100, Math.trunc(percent));
    return { indeterminate: false, width: pc + '%', text: 'Downloading the update… ' + pc + '%' };
  }
  const mb = Math.round((Number(p && p.downloaded) || 0) / 1048576);
  return { indeterminate: true, width: null, text: 'Downloading the update… (' + mb + ' MB)' };
}

// Whether the periodic check offers the record's latest version.
export function shouldAnnounce(record, installed, lastAnnounced) {
  const latest = record && typeof record.latestVersion === 'string' ? record.latestVersion : '';
  return !!latest && compareVersions(latest, installed) > 0 && latest !== lastAnnounced;
}
