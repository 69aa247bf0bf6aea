// SPDX-License-Identifier: Apache-2.0

package v1alpha1

import (
	metav1 "k8s.io/apimachinery/pkg/apis/meta/v1"
)

// ConditionMounted is the one condition of a HotMount: True while the
// source is mounted at the target in the container named by the status.
const ConditionMounted = "Mounted"

// Reasons of the Mounted condition. Every message is one line without the
// "vornet: " that kubectl vornet puts before it.
const (
	// ReasonMounted: the source is mounted (True).
	ReasonMounted = "Mounted"
	// ReasonWaiting: a claim's holder pod is starting; the message is the
	// holder's latest state, "REASON: MESSAGE", or empty (False).
	ReasonWaiting = "Waiting"
	// ReasonPodNotFound: no such pod in the namespace (False).
	ReasonPodNotFound = "PodNotFound"
	// ReasonPodNotRunning: the pod is pending, ended or being deleted (False).
	ReasonPodNotRunning = "PodNotRunning"
	// ReasonContainerNotFound: no container by that name, or none named
	// where the pod has several (False).
	ReasonContainerNotFound = "ContainerNotFound"
	// ReasonContainerNotRunning: the container waits or has ended (False).
	ReasonContainerNotRunning = "ContainerNotRunning"
	// ReasonSandboxed: the pod's runtime keeps its containers out of the
	// node's reach (Kata, gVisor) (False).
	ReasonSandboxed = "Sandboxed"
	// ReasonNoNodeComponent: no vornet node component runs on the pod's
	// node (False).
	ReasonNoNodeComponent = "NoNodeComponent"
	// ReasonClaimRefused: the claim is missing, unbound, a block volume or
	// in use where its access mode forbids another pod (False).
	ReasonClaimRefused = "ClaimRefused"
	// ReasonNotAllowed: no NodePathPolicy allows this node path here (False).
	ReasonNotAllowed = "NotAllowed"
	// ReasonConflict: another HotMount holds this target in this container
	// (False).
	ReasonConflict = "Conflict"
	// ReasonMountFailed: vornet refused or failed; the message is its one
	// line (False).
	ReasonMountFailed = "MountFailed"
	// ReasonUnmountFailed: the HotMount is being deleted and vornet could
	// not take the mount out, or it is still there; the message says why.
	// The condition stays True, since the mount does.
	ReasonUnmountFailed = "UnmountFailed"
	// ReasonPodEnded: the pod has ended, and its mounts with it (False).
	ReasonPodEnded = "PodEnded"
)

// HotMountSource is where the mount comes from: exactly one of a claim in
// the HotMount's namespace or a path on the pod's node.
//
// +kubebuilder:validation:XValidation:rule="has(self.claim) != has(self.nodePath)",message="exactly one of claim and nodePath"
type HotMountSource struct {
	// Claim names a PersistentVolumeClaim in the HotMount's namespace. It
	// is attached to the node by a holder pod that vornet's node
	// component makes for it.
	// +optional
	// +kubebuilder:validation:MaxLength=253
	// +kubebuilder:validation:Pattern=`^[a-z0-9]([-a-z0-9]*[a-z0-9])?(\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*$`
	Claim string `json:"claim,omitempty"`

	// NodePath is an absolute path on the pod's node, without "." or ".."
	// components, doubled or trailing slashes, or symbolic links on the
	// way. A NodePathPolicy must allow it for the HotMount's namespace.
	// +optional
	// +kubebuilder:validation:MaxLength=4095
	// +kubebuilder:validation:XValidation:rule="self.startsWith('/')",message="nodePath must be absolute"
	// +kubebuilder:validation:XValidation:rule="!self.matches('[\\\\x00-\\\\x1f\\\\x7f-\\\\x{9f}]')",message="nodePath must not hold control characters"
	// +kubebuilder:validation:XValidation:rule="self == '/' || !(self.endsWith('/') || self.contains('//') || self.contains('/./') || self.contains('/../') || self.endsWith('/.') || self.endsWith('/..'))",message="nodePath must be clean: no '.', '..', doubled or trailing slashes"
	NodePath string `json:"nodePath,omitempty"`
}

// HotMountSpec says what is mounted where. It cannot change once made:
// delete the HotMount and make another.
//
// +kubebuilder:validation:XValidation:rule="self == oldSelf",message="spec is immutable"
type HotMountSpec struct {
	// Pod names the pod, in the HotMount's namespace.
	// +kubebuilder:validation:MinLength=1
	// +kubebuilder:validation:MaxLength=253
	// +kubebuilder:validation:Pattern=`^[a-z0-9]([-a-z0-9]*[a-z0-9])?(\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*$`
	Pod string `json:"pod"`

	// Container names the container: an app container, a native sidecar
	// (an init container that restarts always) or an ephemeral container.
	// Empty: the pod's only container, or the one its
	// kubectl.kubernetes.io/default-container annotation names.
	// +optional
	// +kubebuilder:validation:MaxLength=63
	// +kubebuilder:validation:Pattern=`^[a-z0-9]([-a-z0-9]*[a-z0-9])?$`
	Container string `json:"container,omitempty"`

	// Source is what is mounted.
	Source HotMountSource `json:"source"`

	// Target is the absolute path in the container where the source
	// appears, resolved in the container's own root; it and its missing
	// parents are made there.
	// +kubebuilder:validation:MinLength=1
	// +kubebuilder:validation:MaxLength=4095
	// +kubebuilder:validation:XValidation:rule="self.startsWith('/')",message="target must be absolute"
	// +kubebuilder:validation:XValidation:rule="!self.matches('[\\\\x00-\\\\x1f\\\\x7f-\\\\x{9f}]')",message="target must not hold control characters"
	Target string `json:"target"`

	// ReadOnly makes every mount of the clone read-only.
	// +optional
	ReadOnly bool `json:"readOnly,omitempty"`
}

// HotMountStatus is what the node component found and did.
type HotMountStatus struct {
	// ObservedGeneration is the generation the status speaks of.
	// +optional
	ObservedGeneration int64 `json:"observedGeneration,omitempty"`

	// Conditions holds the Mounted condition.
	// +optional
	// +listType=map
	// +listMapKey=type
	Conditions []metav1.Condition `json:"conditions,omitempty"`

	// Node is the pod's node, whose vornet node component acts.
	// +optional
	Node string `json:"node,omitempty"`

	// Container is the container mounted into, as resolved.
	// +optional
	Container string `json:"container,omitempty"`

	// ContainerID is the runtime's ID of the container it is mounted in
	// ("containerd://..."); a new one after a restart is mounted again.
	// +optional
	ContainerID string `json:"containerID,omitempty"`

	// Holder names the pod that holds a claim on the node.
	// +optional
	Holder string `json:"holder,omitempty"`

	// MountID identifies the mount in the container's mount namespace:
	// the kernel's unique mount ID, never reused (Linux 6.8 and later);
	// the mount is taken out by it wherever the container moved it.
	// +optional
	MountID int64 `json:"mountID,omitempty"`

	// MountNamespace identifies the mount namespace the mount was made in:
	// the kernel's ID for it, never reused (Linux 6.11 and later). The
	// container's processes may leave it, and the mount stays in it for
	// as long as one of them is there: the mount is taken out there, and
	// is gone only once it is gone from there.
	// +optional
	MountNamespace int64 `json:"mountNamespace,omitempty"`
}

// HotMount is a directory or file of the pod's node, or a claim, hot-added
// to a running container of a pod in the same namespace, without a
// restart; deleting it takes the mount out again. It goes with its pod.
//
// +kubebuilder:object:root=true
// +kubebuilder:subresource:status
// +kubebuilder:resource:shortName=hm,categories=vornet
// +kubebuilder:printcolumn:name="Pod",type=string,JSONPath=`.spec.pod`
// +kubebuilder:printcolumn:name="Container",type=string,JSONPath=`.status.container`
// +kubebuilder:printcolumn:name="Target",type=string,JSONPath=`.spec.target`
// +kubebuilder:printcolumn:name="Claim",type=string,JSONPath=`.spec.source.claim`
// +kubebuilder:printcolumn:name="Node Path",type=string,JSONPath=`.spec.source.nodePath`
// +kubebuilder:printcolumn:name="RO",type=boolean,JSONPath=`.spec.readOnly`
// +kubebuilder:printcolumn:name="Mounted",type=string,JSONPath=`.status.conditions[?(@.type=="Mounted")].status`
// +kubebuilder:printcolumn:name="Reason",type=string,JSONPath=`.status.conditions[?(@.type=="Mounted")].reason`
// +kubebuilder:printcolumn:name="Holder",type=string,priority=1,JSONPath=`.status.holder`
// +kubebuilder:printcolumn:name="Node",type=string,priority=1,JSONPath=`.status.node`
// +kubebuilder:printcolumn:name="Age",type=date,JSONPath=`.metadata.creationTimestamp`
type HotMount struct {
	metav1.TypeMeta   `json:",inline"`
	metav1.ObjectMeta `json:"metadata,omitempty"`

	Spec   HotMountSpec   `json:"spec"`
	Status HotMountStatus `json:"status,omitempty"`
}

// HotMountList is a list of HotMounts.
//
// +kubebuilder:object:root=true
type HotMountList struct {
	metav1.TypeMeta `json:",inline"`
	metav1.ListMeta `json:"metadata,omitempty"`
	Items           []HotMount `json:"items"`
}

func init() {
	SchemeBuilder.Register(&HotMount{}, &HotMountList{})
}
