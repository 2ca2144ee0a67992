// The host's open and save dialogs.
import { invoke } from './core.js';

/**
 * @param {{multiple?: boolean, directory?: boolean, filters?: {name: string, extensions: string[]}[], defaultPath?: string, title?: string}} [options]
 * @returns {Promise<null | string | string[]>}
 */
export function open(options = {}) {
  return invoke('plugin:dialog|open', { options });
}

/**
 * @param {{defaultPath?: string, filters?: {name: string, extensions: string[]}[], title?: string}} [options]
 * @returns {Promise<null | string>}
 */
export function save(options = {}) {
  return invoke('plugin:dialog|save', { options });
}
