// SPDX-License-Identifier: Apache-2.0

package v1alpha1

import (
	metav1 "k8s.io/apimachinery/pkg/apis/meta/v1"
)

// PathPrefix is an absolute, clean node path. Each is judged on its own,
// so that the API server's cost of the rule stays within its budget.
//
// +kubebuilder:validation:MaxLength=4095
// +kubebuilder:validation:XValidation:rule="self.startsWith('/') && (self == '/' || !(self.endsWith('/') || self.contains('//') || self.contains('/./') || self.contains('/../') || self.endsWith('/.') || self.endsWith('/..')))",message="pathPrefixes must be absolute and clean"
type PathPrefix string

// NodePathPolicySpec allows node paths under some prefixes as the source of
// HotMounts in some namespaces.
type NodePathPolicySpec struct {
	// Namespaces whose HotMounts this policy allows.
	// +kubebuilder:validation:MinItems=1
	// +kubebuilder:validation:MaxItems=256
	// +kubebuilder:validation:items:MaxLength=63
	// +listType=set
	Namespaces []string `json:"namespaces"`

	// PathPrefixes are absolute, clean node paths: a nodePath is allowed
	// when it is one of them or lies beneath one.
	// +kubebuilder:validation:MinItems=1
	// +kubebuilder:validation:MaxItems=32
	// +listType=set
	PathPrefixes []PathPrefix `json:"pathPrefixes"`

	// ReadOnly allows only HotMounts with readOnly set.
	// +optional
	ReadOnly bool `json:"readOnly,omitempty"`
}

// NodePathPolicy lets HotMounts in the namespaces it names take node paths
// under its prefixes as their source. Without one, a node path is refused.
// Cluster-scoped: only cluster administrators write it.
//
// +kubebuilder:object:root=true
// +kubebuilder:resource:scope=Cluster,categories=vornet
// +kubebuilder:printcolumn:name="Namespaces",type=string,JSONPath=`.spec.namespaces`
// +kubebuilder:printcolumn:name="Prefixes",type=string,JSONPath=`.spec.pathPrefixes`
// +kubebuilder:printcolumn:name="RO",type=boolean,JSONPath=`.spec.readOnly`
// +kubebuilder:printcolumn:name="Age",type=date,JSONPath=`.metadata.creationTimestamp`
type NodePathPolicy struct {
	metav1.TypeMeta   `json:",inline"`
	metav1.ObjectMeta `json:"metadata,omitempty"`

	Spec NodePathPolicySpec `json:"spec"`
}

// NodePathPolicyList is a list of NodePathPolicies.
//
// +kubebuilder:object:root=true
type NodePathPolicyList struct {
	metav1.TypeMeta `json:",inline"`
	metav1.ListMeta `json:"metadata,omitempty"`
	Items           []NodePathPolicy `json:"items"`
}

func init() {
	SchemeBuilder.Register(&NodePathPolicy{}, &NodePathPolicyList{})
}
