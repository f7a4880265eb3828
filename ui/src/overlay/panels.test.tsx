import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { ErrorPanel } from './panels';

describe('ErrorPanel', () => {
  it.each([
    ['No audio input device found', 'Something went wrong', 'Open Microphone Settings', 'microphone'],
    ['Microphone access denied', 'Something went wrong', 'Open Microphone Settings', 'microphone'],
    ['Could not open the Input Device', 'Something went wrong', 'Open Microphone Settings', 'microphone'],
    [
      'Accessibility permission required to dictate.',
      'Accessibility permission required',
      'Open Settings',
      'accessibility',
    ],
    ['ACCESSIBILITY PERMISSION missing', 'Accessibility permission required', 'Open Settings', 'accessibility'],
    ['Transcription failed: 500', 'Something went wrong', 'Open Settings', 'accessibility'],
  ])('"%s" reads "%s" and offers "%s"', (message, title, button, opens) => {
    const openMicrophoneSettings = vi.fn(() => Promise.resolve(null));
    const openAccessibilitySettings = vi.fn(() => Promise.resolve(null));
    render(
      <ErrorPanel
        message={message}
        platform="linux"
        openMicrophoneSettings={openMicrophoneSettings}
        openAccessibilitySettings={openAccessibilitySettings}
      />,
    );
    const dialog = screen.getByRole('dialog', { name: 'Error' });
    expect(dialog).toHaveTextContent(title);
    if (title === 'Something went wrong') expect(dialog).toHaveTextContent(message);
    fireEvent.click(screen.getByRole('button', { name: button }));
    const called = opens === 'microphone' ? openMicrophoneSettings : openAccessibilitySettings;
    const other = opens === 'microphone' ? openAccessibilitySettings : openMicrophoneSettings;
    expect(called).toHaveBeenCalledTimes(1);
    expect(other).not.toHaveBeenCalled();
  });

  it('offers "Try again" and "Dismiss" for a failed transcription, whatever its message names', () => {
    const noop = vi.fn(() => Promise.resolve(null));
    const onRetry = vi.fn();
    const onDismiss = vi.fn();
    const panel = (retrying: boolean) => (
      <ErrorPanel
        message="The audio could not be sent."
        platform="linux"
        openMicrophoneSettings={noop}
        openAccessibilitySettings={noop}
        retry={{ onRetry, onDismiss, retrying }}
      />
    );
    const { rerender } = render(panel(false));
    const dialog = screen.getByRole('dialog', { name: 'Error' });
    expect(dialog).toHaveTextContent('Transcription failed');
    expect(dialog).toHaveTextContent('The audio could not be sent.');
    expect(dialog).toHaveTextContent('Your recording is kept.');
    expect(screen.queryByRole('button', { name: 'Open Microphone Settings' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(onRetry).toHaveBeenCalledTimes(1);
    expect(onDismiss).toHaveBeenCalledTimes(1);
    expect(noop).not.toHaveBeenCalled();

    rerender(panel(true));
    expect(screen.getByRole('button', { name: 'Try again' })).toBeDisabled();
  });

  it('names the desktop settings on Linux and System Settings on macOS', () => {
    const noop = () => Promise.resolve(null);
    const { rerender } = render(
      <ErrorPanel
        message="accessibility permission"
        platform="linux"
        openMicrophoneSettings={noop}
        openAccessibilitySettings={noop}
      />,
    );
    expect(screen.getByRole('dialog')).not.toHaveTextContent('System Settings');
    rerender(
      <ErrorPanel
        message="accessibility permission"
        platform="macos"
        openMicrophoneSettings={noop}
        openAccessibilitySettings={noop}
      />,
    );
    expect(screen.getByRole('dialog')).toHaveTextContent('Enable it in System Settings');
  });
});
