// The mailbox import's rules: the server an address points to, and the texts of a fetch's
// progress and result.

// The provider of an address among those the backend lists ({ name, domain, server, port,
// needsAuthCode }), by its domain; null for other domains.
export function providerFor(address, providers) {
  const at = String(address || '').lastIndexOf('@');
  if (at < 0) return null;
  const domain = String(address).slice(at + 1).trim().toLowerCase();
  if (!domain) return null;
  return (providers || []).find((p) => p.domain && p.domain === domain) || null;
}

// Beside the password field: which code the server wants.
export function passwordHint(provider) {
  const how = '在网页邮箱的设置中开启 IMAP 服务后生成';
  if (provider?.needsAuthCode) return `${provider.name}需填写授权码（${how}），不是登录密码`;
  return `QQ、163、126 等邮箱需填写授权码（${how}），不是登录密码`;
}

export function mailProgressText(progress) {
  if (!progress) return '';
  if (!progress.messagesTotal && !progress.messagesDone) return '正在连接邮箱服务器…';
  return `正在读取邮件 ${progress.messagesDone}/${progress.messagesTotal}，已导入 ${progress.filesImported} 个文件`;
}

// The result's head line and its kind ('success', 'info', 'warning', 'error').
export function mailResultSummary(result) {
  const messages = result.messages || 0;
  const imported = (result.imported || []).length;
  const skipped = (result.skipped || []).length;
  const counts = `读取 ${messages} 封邮件，导入 ${imported} 个文件，跳过 ${skipped} 个`;
  if (result.error) return { text: `拉取中断: ${result.error}（已${counts}）`, kind: 'error' };
  if (result.cancelled) return { text: `已取消（${counts}）`, kind: 'warning' };
  if ((result.errors || []).length) return { text: `${counts}，部分文件导入失败`, kind: 'warning' };
  return { text: counts, kind: imported ? 'success' : 'info' };
}

// The account as the form holds it, for the backend; numbers as numbers.
export function accountFromForm(values) {
  const number = (v, fallback) => {
    const n = Number(String(v ?? '').trim());
    return String(v ?? '').trim() === '' || !Number.isInteger(n) ? fallback : n;
  };
  return {
    address: String(values.address || '').trim(),
    server: String(values.server || '').trim(),
    port: number(values.port, 993),
    user: String(values.user || '').trim(),
    caFile: String(values.caFile || '').trim(),
    sinceDays: number(values.sinceDays, 90),
  };
}
