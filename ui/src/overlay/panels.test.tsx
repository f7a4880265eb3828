import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { ErrorPanel } from './panels';

describe('ErrorPanel', () => {
  it.each([
    ['No audio input device found', 'Something went wrong', 'Open Microphone Settings', 'microphone'],
    ['Microphone access denied', 'Something went wrong', 'Open Microphone Settings', 'microphone'],
    ['Could not open the Input Device', 'Something went wrong', 'Open Microphone Settings', 'microphone'],
    ['Accessibility permission required to dictate.', 'Accessibility permission required', 'Open Settings', 'accessibility'],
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

  it('names the desktop settings on Linux and System Settings on macOS', () => {
    const noop = () => Promise.resolve(null);
    const { rerender } = render(
      <ErrorPanel message="accessibility permission" platform="linux" openMicrophoneSettings={noop} openAccessibilitySettings={noop} />,
    );
    expect(screen.getByRole('dialog')).not.toHaveTextContent('System Settings');
    rerender(
      <ErrorPanel message="accessibility permission" platform="macos" openMicrophoneSettings={noop} openAccessibilitySettings={noop} />,
    );
    expect(screen.getByRole('dialog')).toHaveTextContent('Enable it in System Settings');
  });
});
