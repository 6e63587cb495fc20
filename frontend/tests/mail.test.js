import { describe, expect, it } from 'vitest';
import { accountFromForm, mailProgressText, mailResultSummary, passwordHint, providerFor } from '../src/logic/mail.js';

const providers = [
  { name: 'QQ 邮箱', domain: 'qq.com', server: 'imap.qq.com', port: 993, needsAuthCode: true },
  { name: 'Outlook', domain: 'outlook.com', server: 'outlook.office365.com', port: 993, needsAuthCode: false },
  { name: '腾讯企业邮箱', domain: '', server: 'imap.exmail.qq.com', port: 993, needsAuthCode: true },
];

describe('the mailbox import', () => {
  it.each([
    ['zhang@qq.com', 'imap.qq.com'],
    ['  Zhang@QQ.COM ', 'imap.qq.com'],
    ['a@b@outlook.com', 'outlook.office365.com'],
    ['zhang@company.cn', null],
    ['zhang@', null],
    ['qq.com', null],
    ['', null],
  ])('finds the server of %j', (address, server) => {
    expect(providerFor(address, providers)?.server ?? null).toBe(server);
  });

  it('names the authorisation code beside the password', () => {
    expect(passwordHint(providers[0])).toMatch(/^QQ 邮箱需填写授权码/);
    expect(passwordHint(providers[1])).toMatch(/^QQ、163、126 等邮箱需填写授权码/);
  });

  it.each([
    [{ messagesDone: 0, messagesTotal: 0, filesImported: 0 }, '正在连接邮箱服务器…'],
    [{ messagesDone: 3, messagesTotal: 10, filesImported: 2 }, '正在读取邮件 3/10，已导入 2 个文件'],
    [null, ''],
  ])('tells the progress %j', (progress, text) => {
    expect(mailProgressText(progress)).toBe(text);
  });

  it.each([
    [{ messages: 7, imported: [{}, {}], skipped: [{}] }, '读取 7 封邮件，导入 2 个文件，跳过 1 个', 'success'],
    [{ messages: 0, imported: [], skipped: [] }, '读取 0 封邮件，导入 0 个文件，跳过 0 个', 'info'],
    [{ messages: 2, imported: [], skipped: [], cancelled: true }, '已取消（读取 2 封邮件，导入 0 个文件，跳过 0 个）', 'warning'],
    [{ messages: 0, error: '邮箱登录失败: 密码错误' }, '拉取中断: 邮箱登录失败: 密码错误（已读取 0 封邮件，导入 0 个文件，跳过 0 个）', 'error'],
    [{ messages: 1, imported: [{}], skipped: [], errors: ['x'] }, '读取 1 封邮件，导入 1 个文件，跳过 0 个，部分文件导入失败', 'warning'],
  ])('sums up the result %j', (result, text, kind) => {
    expect(mailResultSummary(result)).toEqual({ text, kind });
  });

  it('sends numbers as numbers and keeps the defaults for what is blank or not a number', () => {
    expect(accountFromForm({ address: ' a@qq.com ', server: 'imap.qq.com', port: '995', sinceDays: '' })).toEqual({
      address: 'a@qq.com', server: 'imap.qq.com', port: 995, user: '', caFile: '', sinceDays: 90,
    });
    expect(accountFromForm({ port: '9x3', sinceDays: '30' })).toMatchObject({ port: 993, sinceDays: 30 });
  });
});
