// Mail domains that hand out throw-away addresses. An address at one of these exact domains is
// refused at sign-up; a subdomain of one is not on the list.
export const DISPOSABLE_DOMAINS: ReadonlySet<string> = new Set([
  '10minutemail.com', '10minutemail.net', '33mail.com', 'burnermail.io', 'discard.email',
  'dispostable.com', 'emailfake.com', 'emailondeck.com', 'fakeinbox.com', 'fakemail.net',
  'getairmail.com', 'getnada.com', 'grr.la', 'guerrillamail.com', 'guerrillamail.net',
  'guerrillamail.org', 'guerrillamailblock.com', 'harakirimail.com', 'inboxkitten.com',
  'incognitomail.org', 'mail-temp.com', 'mailcatch.com', 'maildrop.cc', 'mailexpire.com',
  'mailinator.com', 'mailnesia.com', 'mailpoof.com', 'mintemail.com', 'moakt.com', 'mohmal.com',
  'mytemp.email', 'nada.email', 'sharklasers.com', 'spam4.me', 'spambox.us', 'spamgourmet.com',
  'tempail.com', 'temp-mail.io', 'temp-mail.org', 'tempinbox.com', 'tempmail.com', 'tempmail.net',
  'tempmailo.com', 'tempr.email', 'throwawaymail.com', 'tmail.ws', 'tmpmail.net', 'tmpmail.org',
  'trashmail.com', 'trashmail.de', 'trashmail.net', 'trbvm.com', 'yopmail.com', 'yopmail.fr',
  'yopmail.net',
]);
